/*
 * Ties the route names of the settings screens to their QML files, so that other code can open
 * them by name.
 */
#include "settings_routes.h"

#include "appearance_sheet.h"
#include "navigator.h"
#include "notification_pages.h"
#include "settings_tab.h"

namespace pellix::screens {

namespace {

// Where the QML files of the settings module lie.
QUrl settingsUrl(const QString& file) { return QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Settings/qml/") + file); }

}  // namespace

void defineSettingsRoutes(Navigator& navigator) {
  // The first route stands for all three: once it is defined the rest are skipped, so a new route
  // belongs below this test with the others.
  if (navigator.defined(QString::fromLatin1(kAppearanceRoute))) return;
  navigator.define(QString::fromLatin1(kAppearanceRoute), settingsUrl(QStringLiteral("AppearanceSheetView.qml")), true);
  navigator.define(QString::fromLatin1(kRealmSwitchRoute), settingsUrl(QStringLiteral("RealmSwitchView.qml")), true);
  navigator.define(QString::fromLatin1(kNotificationsRoute), settingsUrl(QStringLiteral("NotificationsView.qml")));
}

}  // namespace pellix::screens
