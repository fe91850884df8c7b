// Form fields in their order, and their exact URL encoding. The bytes on the
// wire depend on the order, so a form is a list, never a map.
#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace pellix {

// Named fields of a form body or of a query, in the order they are sent.
using Form = std::vector<std::pair<QString, QString>>;

// One name or value: UTF-8, a space as "+", and every byte but letters,
// digits and -_.!~*'() percent-encoded with upper-case hex digits.
QByteArray encodeFormComponent(const QString& text);

// The whole form: name=value pairs in their order joined by "&".
QByteArray encodeForm(const Form& fields);

}  // namespace pellix
