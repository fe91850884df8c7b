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
  explicit Connectivity(QObject* parent = nullptr);

  // Loads the platform's backend and follows it, on first use rather than at
  // start (the backend's plugins and libraries cost the first frame some
  // milliseconds). Without one, or once results were set by hand, the state
  // stays as it is.
  void start();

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
  bool _started = false;
};

}  // namespace pellix::screens
