// The routes of the settings screens on the app's navigator.
#pragma once

namespace pellix::screens {

class Navigator;

// Names the appearance sheet, the server-switch dialog and the notification
// page on `navigator`; defining them again changes nothing.
void defineSettingsRoutes(Navigator& navigator);

}  // namespace pellix::screens
