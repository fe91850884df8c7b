/*
 * Turns the platform's reachability into a one-element list of names and signals when that list
 * changes. The constructor reads the current value once and then follows the backend's signal;
 * those later reports and the ones set by hand share setResults, which drops repeats.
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

Connectivity::Connectivity(QObject* parent) : QObject(parent) {
  // With no backend the list keeps its initial "unknown", which online() counts as online.
  if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) return;
  QNetworkInformation* info = QNetworkInformation::instance();
  if (!info) return;
  _results = {name(info->reachability())};
  connect(info, &QNetworkInformation::reachabilityChanged, this,
          [this](QNetworkInformation::Reachability r) { setResults({name(r)}); });
}

void Connectivity::setResults(QStringList results) {
  if (_results == results) return;
  _results = std::move(results);
  Q_EMIT changed();
}

}  // namespace pellix::screens
