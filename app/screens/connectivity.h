// Network connectivity as the screens use it: the names of the current
// results and a signal on every change, over QNetworkInformation.
#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace pellix::screens {

class Connectivity : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app entry")
  Q_PROPERTY(QStringList results READ results NOTIFY changed)
  Q_PROPERTY(bool online READ online NOTIFY changed)

 public:
  // Loads the platform's backend; without one the state stays "unknown".
  explicit Connectivity(QObject* parent = nullptr);

  // "none", "local", "site", "online" or "unknown" (one result on this platform).
  QStringList results() const { return _results; }
  bool online() const { return _results != QStringList{QStringLiteral("none")}; }

  // For tests and for a backend that reports by hand.
  void setResults(QStringList results);

 Q_SIGNALS:
  void changed();

 private:
  QStringList _results{QStringLiteral("unknown")};
};

}  // namespace pellix::screens
