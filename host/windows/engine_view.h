// What the Windows host needs of the UI engine's embedding interface: a view
// controller for the project, its child window, its messenger with method
// channels, a next-frame callback and the top-level message hook.
#pragma once

#include "engine/codec.h"
#include "engine/method_result.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellix::host::win {

// The host's end of the engine's messenger, with the standard method codec.
class ChannelMessenger {
 public:
  using Handler = std::function<void(const engine::MethodCall&, std::shared_ptr<engine::MethodResult>)>;
  virtual ~ChannelMessenger() = default;
  // An empty handler removes the channel's handler.
  virtual void setMethodCallHandler(const std::string& channel, Handler handler) = 0;
  // Sends to the app module without waiting for a reply.
  virtual void invokeMethod(const std::string& channel, const std::string& method, engine::Value argument) = 0;
};

// The engine project: the "data" folder's asset folder, ICU data and app
// module, and the app module's entry arguments (UTF-8).
struct EngineProject {
  std::wstring assetsPath;
  std::wstring icuDataPath;
  std::wstring appModulePath;
  std::vector<std::string> entryArguments;
};

class ViewController {
 public:
  virtual ~ViewController() = default;  // shuts the engine down
  virtual bool hasEngine() const = 0;
  virtual HWND viewWindow() const = 0;
  virtual ChannelMessenger& messenger() = 0;
  virtual void setNextFrameCallback(std::function<void()> callback) = 0;
  // The engine's look at a top-level window message; a value when handled.
  virtual std::optional<LRESULT> handleTopLevelWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) = 0;
  virtual void reloadSystemFonts() = 0;
  virtual void forceRedraw() = 0;
  virtual void attachPlugIn(const char* registrarName) = 0;
};

// Provided by the engine library the host is linked with.
std::unique_ptr<ViewController> createViewController(int width, int height, const EngineProject& project);
// The DPI of a monitor as the engine sees it.
UINT engineDpiForMonitor(HMONITOR monitor);

}  // namespace pellix::host::win
