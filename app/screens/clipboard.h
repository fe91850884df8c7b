// The system clipboard, for copying texts from the screens.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pellix::screens {

class Clipboard : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app entry")
 public:
  using QObject::QObject;
  // Puts a plain text on the clipboard; false without a clipboard.
  Q_INVOKABLE bool copy(const QString& text);
  // The plain text on the clipboard, or empty.
  Q_INVOKABLE QString text() const;
};

}  // namespace pellix::screens
