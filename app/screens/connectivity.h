// Network connectivity as the screens use it: the names of the current
// results and a signal on every change, over QNetworkInformation.
#pragma once

#include <QNetworkInformation>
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

  // "none" when disconnected, else the reachability ("local", "site",
  // "online", "unknown") and the connection's medium when known ("ethernet",
  // "wifi", "cellular", "bluetooth"), so a change of connection shows too.
  QStringList results() const { return _results; }
  static QStringList resultsOf(QNetworkInformation::Reachability reachability,
                               QNetworkInformation::TransportMedium medium);
  bool online() const { return _results != QStringList{QStringLiteral("none")}; }

  // For tests and for a backend that reports by hand.
  void setResults(QStringList results);

 Q_SIGNALS:
  void changed();

 private:
  void _read();
  QStringList _results{QStringLiteral("unknown")};
};

}  // namespace pellix::screens
