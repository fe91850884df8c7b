#include "scene_backend.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdlib>
#include <filesystem>

namespace pellix::host {

SceneBackend chooseSceneBackend(const SceneBackendInputs& in) {
  // The user's own choice of Qt Quick backend or graphics API.
  if (!in.env("QT_QUICK_BACKEND").empty() || !in.env("QSG_RHI_BACKEND").empty()) return SceneBackend::Default;
  // Mesa told to rasterise in software, whatever the device.
  const std::string always = in.env("LIBGL_ALWAYS_SOFTWARE");
  if (!always.empty() && always != "0" && always != "false") return SceneBackend::Software;
  const std::string gallium = in.env("GALLIUM_DRIVER");
  if (gallium == "llvmpipe" || gallium == "softpipe" || gallium == "swr") return SceneBackend::Software;
  // Without a device node no hardware driver can load: OpenGL would be
  // Mesa's rasteriser. Asking the driver instead costs the OpenGL set-up
  // itself (tens of milliseconds) before the first frame.
  return in.graphicsDevice ? SceneBackend::Default : SceneBackend::Software;
}

bool hasGraphicsDevice() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/dev/dri", ec)) {
    // Only a render node: a card node alone is often a firmware frame
    // buffer (simpledrm), on which Mesa rasterises in software as well.
    if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  // The proprietary driver without its kernel mode-setting module.
  return fs::exists("/dev/nvidia0", ec);
}

SceneBackend applySceneBackend() {
  SceneBackendInputs in;
  in.env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  in.graphicsDevice = hasGraphicsDevice();
  const SceneBackend choice = chooseSceneBackend(in);
  if (choice == SceneBackend::Software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return choice;
}

}  // namespace pellix::host
