// The scene graph's renderer. Qt Quick draws through OpenGL by default; where
// that OpenGL can only be a software rasteriser, Qt Quick's own software
// renderer is quicker and lighter: it repaints only the changed rectangles,
// where the rasteriser fills the whole window for every frame (a blinking
// caret then costs a few per cent of a core). A backend the user names in
// the environment always wins.
#pragma once

#include <functional>
#include <string>

namespace pellix::host {

enum class SceneBackend { Default, Software };

struct SceneBackendInputs {
  // The value of an environment variable, empty when unset.
  std::function<std::string(const char*)> env;
  // Whether the machine has a graphics device a hardware driver could use.
  bool graphicsDevice = false;
};

SceneBackend chooseSceneBackend(const SceneBackendInputs& in);

// A render node under /dev/dri, or the proprietary driver's own device node.
bool hasGraphicsDevice();

// Chooses for this process; must run before the first Qt Quick window is made.
SceneBackend applySceneBackend();

}  // namespace pellix::host
