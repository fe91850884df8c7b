/*
 * Answers the desktop channel's calls and tracks which notification tags may still open the
 * window. A show tries a toast first and falls back to the single balloon; either way the tag
 * enters shownTags_, and a click takes it out again. balloonTag_ names the balloon on screen, and
 * empty means the slot is free. Platform effects go through platform_, which must outlive this
 * object.
 */
#include "desktop.h"

#include "names.h"

namespace pellix::host {

using engine::Map;
using engine::MethodCall;
using engine::MethodResult;
using engine::Value;

bool isValidNotificationTag(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string buildToastXml(std::string_view tag) {
  std::string xml = "<toast launch=\"";
  xml += tag;
  xml += "\"><visual><binding template=\"ToastGeneric\"><text>";
  xml += kNotificationTitle;
  xml += "</text><text>";
  xml += kNotificationText;
  xml += "</text></binding></visual></toast>";
  return xml;
}

void Desktop::handleCall(const MethodCall& call, MethodResult& result) {
  const Value& arg = call.arguments;
  if (call.method == "status") {
    result.success(Map{{"tray", platform_.trayPresent()},
                       {"startup", platform_.isStartupEnabled()},
                       {"blocked", platform_.notificationsBlocked()}});
  } else if (call.method == "startup") {
    if (!arg.asBool()) return result.notImplemented();
    if (platform_.setStartupEnabled(*arg.asBool()))
      result.success();
    else
      result.error("startup", "Windows startup setting unavailable");
  } else if (call.method == "show") {
    // A string that is not a valid tag still gets a success reply, holding false; only an argument
    // of another kind is not implemented.
    if (!arg.asString()) return result.notImplemented();
    result.success(showNotification(*arg.asString()));
  } else if (call.method == "dismiss") {
    // Any argument that is not a string dismisses everything. An empty string does not: it fails
    // the 16-character check and is answered not implemented.
    if (const std::string* tag = arg.asString()) {
      if (!isValidNotificationTag(*tag)) return result.notImplemented();
      dismissNotification(*tag);
    } else {
      dismissNotification({});
    }
    result.success();
  } else if (call.method == "settings") {
    platform_.openNotificationSettings();
    result.success();
  } else {
    result.notImplemented();
  }
}

bool Desktop::showNotification(const std::string& tag) {
  if (!isValidNotificationTag(tag)) return false;

  // The forget-all rule runs before either route, shown or not.
  std::int64_t now = platform_.monotonicNanos();
  // The gap is measured from the previous valid attempt, even a failed one. Shows at 0 s and 600 s
  // keep the old tags; a show at 601 s after one at 0 s clears them.
  if (now - lastShowTime_ > kForgetTagsAfterNs) shownTags_.clear();
  lastShowTime_ = now;

  if (platform_.toastRouteOpen()) {
    switch (platform_.showToast(tag)) {
      case DesktopPlatform::Toast::shown:
        shownTags_.insert(tag);
        return true;
      case DesktopPlatform::Toast::blocked:
        return false;
      case DesktopPlatform::Toast::failed:
        break;
    }
  }

  // Reached when the toast route is closed or failed. While one balloon is up, a second is refused
  // rather than replacing it.
  if (!platform_.trayPresent() || !balloonTag_.empty()) return false;
  if (!platform_.showBalloon()) return false;
  shownTags_.insert(tag);
  balloonTag_ = tag;
  return true;
}

void Desktop::dismissNotification(const std::string& tag) {
  if (tag.empty())
    shownTags_.clear();
  else
    shownTags_.erase(tag);
  // Clearing the slot also makes a later onBalloonGone a no-op for this balloon.
  if (!balloonTag_.empty() && (tag.empty() || tag == balloonTag_)) {
    balloonTag_.clear();
    platform_.hideBalloon();
  }
  platform_.removeToasts(tag);
}

void Desktop::openFromNotification(const std::string& tag) {
  auto it = shownTags_.find(tag);
  if (it == shownTags_.end()) return;
  // Erased before the window opens, so a second click on the same tag finds nothing and sends no
  // second "opened".
  shownTags_.erase(it);
  platform_.showMainWindow();
  platform_.sendToApp("opened", tag);
}

void Desktop::onBalloonGone() {
  if (!balloonTag_.empty()) shownTags_.erase(balloonTag_);
  balloonTag_.clear();
}

void Desktop::onBalloonClicked() {
  // The slot is emptied before the tag is opened. With no balloon up the tag is empty, which is
  // never in shownTags_, so nothing opens.
  std::string tag = std::move(balloonTag_);
  balloonTag_.clear();
  openFromNotification(tag);
}

void Desktop::notifyChanged() { platform_.sendToApp("changed", Value()); }

}  // namespace pellix::host
