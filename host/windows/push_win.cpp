#include "channels_win.h"

#include "core/names.h"
#include "core/push.h"

#include <shellapi.h>

namespace pellix::host::win {
namespace {
ChannelMessenger* pushMessenger = nullptr;
}

void InstallPushChannel(HWND, ChannelMessenger& messenger) {
  UninstallPushChannel();
  pushMessenger = &messenger;
  messenger.setMethodCallHandler(
      std::string(kPushChannel), [](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> result) {
        handlePushCall(call, *result, [] {
          ShellExecuteW(nullptr, L"open", L"ms-settings:notifications", nullptr, nullptr, SW_SHOW);
        });
      });
}

void UninstallPushChannel() {
  if (!pushMessenger) return;
  pushMessenger->setMethodCallHandler(std::string(kPushChannel), {});
  pushMessenger = nullptr;
}

}  // namespace pellix::host::win
