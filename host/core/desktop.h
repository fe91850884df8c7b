// The desktop channel's logic: tags, the shown set and its 600-second rule,
// the single balloon slot, and the replies of "dev.pellix/desktop". The
// platform layer supplies the tray, the toasts and the start-up setting.
// Everything here runs on the UI thread.
#pragma once

#include "engine/codec.h"
#include "engine/method_result.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace pellix::host {

// Exactly 16 bytes of the URL-safe Base64 alphabet.
bool isValidNotificationTag(std::string_view text);

// The toast document for a tag (UTF-8). Valid tags need no escaping.
std::string buildToastXml(std::string_view tag);

class DesktopPlatform {
 public:
  enum class Toast { shown, blocked, failed };

  virtual ~DesktopPlatform() = default;
  virtual bool trayPresent() = 0;
  virtual bool isStartupEnabled() = 0;
  virtual bool setStartupEnabled(bool on) = 0;
  virtual bool notificationsBlocked() = 0;
  // Whether the toast route may be tried at all (its activation is wired).
  virtual bool toastRouteOpen() = 0;
  // `blocked`: notifications are off for the program (no balloon then);
  // `failed`: a platform error, the balloon is tried instead.
  virtual Toast showToast(const std::string& tag) = 0;
  virtual bool showBalloon() = 0;
  virtual void hideBalloon() = 0;
  // Removes the toasts with the tag, or all for the empty tag; never fails.
  virtual void removeToasts(const std::string& tag) = 0;
  virtual void openNotificationSettings() = 0;
  virtual void showMainWindow() = 0;
  virtual std::int64_t monotonicNanos() = 0;
  // Sends to the app module without waiting for a reply.
  virtual void sendToApp(const std::string& method, engine::Value argument) = 0;
};

class Desktop {
 public:
  explicit Desktop(DesktopPlatform& platform) : platform_(platform) {}

  // The channel handler; answers before it returns.
  void handleCall(const engine::MethodCall& call, engine::MethodResult& result);

  bool showNotification(const std::string& tag);
  // The empty tag means all.
  void dismissNotification(const std::string& tag);
  // A click on a toast or the balloon: opens at most once per shown tag.
  void openFromNotification(const std::string& tag);
  // The shell hid the balloon or it timed out: its tag is forgotten.
  void onBalloonGone();
  void onBalloonClicked();
  // The tray or start-up state may have changed.
  void notifyChanged();

  const std::set<std::string>& shownTags() const { return shownTags_; }
  const std::string& balloonTag() const { return balloonTag_; }

 private:
  DesktopPlatform& platform_;
  std::set<std::string> shownTags_;
  std::int64_t lastShowTime_ = 0;
  std::string balloonTag_;
};

}  // namespace pellix::host
