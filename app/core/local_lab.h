// The demonstration mode's in-process server. It answers only discovery and
// sign-in for the two demonstration organisations; their chats are built-in
// data, so no other request is ever meant to reach it.
#pragma once

#include "core/form.h"

#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pellix {

class LocalLab {
 public:
  LocalLab() = delete;

  // Demonstration organisation A and B: canonical https origins.
  static const QUrl& originA();
  static const QUrl& originB();
  // The host of each, as the connection page shows and fills it in.
  static QString hostA();
  static QString hostB();
  // True for either demonstration origin.
  static bool isDemo(const QUrl& origin);

  // The demonstration user's e-mail address.
  static QString demoEmail();
  // The password the demo server accepts. The preference "demo.password"
  // overrides the built-in default "marmalade".
  static QString demoPassword();

  // Answers a request of the demo route like the direct route would: the
  // answer object, or throws Fault::unavailable for a foreign origin and
  // Fault::login for everything it does not answer. Only the address's origin
  // and path are looked at, never the method or the query.
  static QCoro::Task<nlohmann::json> exchange(QUrl address, std::optional<Form> form,
                                              std::optional<QString> authorization);
};

// The fixed local development origin (port 18443), treated apart by the
// stored credential, the tunnel open and the sign-in page.
class LabTransport {
 public:
  LabTransport() = delete;
  static const QUrl& origin();
};

}  // namespace pellix
