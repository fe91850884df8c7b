/*
 * Turns the system's reachability and transport medium into a short list of names and signals when
 * that list changes. start() loads the network backend once, takes a first reading and connects
 * the backend's two change signals to _read(), which rebuilds the list through resultsOf(). Later
 * readings and lists set by hand both go through setResults(), which compares, stores and emits
 * changed().
 */
#include "connectivity.h"

#include <QNetworkInformation>

namespace pellix::screens {

namespace {
QString name(QNetworkInformation::Reachability r) {
  switch (r) {
    case QNetworkInformation::Reachability::Disconnected:
      return QStringLiteral("none");
    case QNetworkInformation::Reachability::Local:
      return QStringLiteral("local");
    case QNetworkInformation::Reachability::Site:
      return QStringLiteral("site");
    case QNetworkInformation::Reachability::Online:
      return QStringLiteral("online");
    case QNetworkInformation::Reachability::Unknown:
      break;
  }
  return QStringLiteral("unknown");
}
}  // namespace

QStringList Connectivity::resultsOf(QNetworkInformation::Reachability reachability,
                                    QNetworkInformation::TransportMedium medium) {
  // The medium is dropped here, so the list is exactly {"none"}, the value online() compares with.
  // Online over WiFi gives {"online", "wifi"} instead.
  if (reachability == QNetworkInformation::Reachability::Disconnected) return {QStringLiteral("none")};
  QStringList out{name(reachability)};
  switch (medium) {
    case QNetworkInformation::TransportMedium::Ethernet:
      out.push_back(QStringLiteral("ethernet"));
      break;
    case QNetworkInformation::TransportMedium::WiFi:
      out.push_back(QStringLiteral("wifi"));
      break;
    case QNetworkInformation::TransportMedium::Cellular:
      out.push_back(QStringLiteral("cellular"));
      break;
    case QNetworkInformation::TransportMedium::Bluetooth:
      out.push_back(QStringLiteral("bluetooth"));
      break;
    case QNetworkInformation::TransportMedium::Unknown:
      break;
  }
  return out;
}

Connectivity::Connectivity(QObject* parent) : QObject(parent) {}

void Connectivity::start() {
  if (_started) return;
  // Set before the load, so a start() that finds no backend is not repeated; the list then keeps
  // its initial "unknown", which online() counts as online.
  _started = true;
  if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) return;
  QNetworkInformation* info = QNetworkInformation::instance();
  if (!info) return;
  _results = resultsOf(info->reachability(), info->transportMedium());
  connect(info, &QNetworkInformation::reachabilityChanged, this, &Connectivity::_read);
  connect(info, &QNetworkInformation::transportMediumChanged, this, &Connectivity::_read);
}

void Connectivity::_read() {
  if (QNetworkInformation* info = QNetworkInformation::instance())
    setResults(resultsOf(info->reachability(), info->transportMedium()));
}

void Connectivity::setResults(QStringList results) {
  _started = true;  // reported by hand: the platform's backend is not asked
  // One switch of network may raise both backend signals; a second reading equal to the first ends
  // here.
  if (_results == results) return;
  _results = std::move(results);
  Q_EMIT changed();
}

}  // namespace pellix::screens
