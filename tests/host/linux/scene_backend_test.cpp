/*
 * Runs chooseSceneBackend over a table of environments and checks the backend it picks. Each row
 * supplies the variables, whether a graphics device exists and the expected answer; the
 * environment is passed in as a lookup function, so the process's real variables play no part.
 */
#include "scene_backend.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using pellix::host::chooseSceneBackend;
using pellix::host::SceneBackend;
using pellix::host::SceneBackendInputs;

namespace {

struct Case {
  const char* what;
  std::map<std::string, std::string> env;
  bool device;
  SceneBackend expected;
};

TEST(SceneBackend, SoftwareOnlyWhereOpenGlWouldBeRasterisedAndTheUserChoseNothing) {
  const Case cases[] = {
      {"a graphics device", {}, true, SceneBackend::Default},
      {"no graphics device", {}, false, SceneBackend::Software},
      {"Mesa told to rasterise", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, SceneBackend::Software},
      {"Mesa's flag off", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, SceneBackend::Default},
      {"Mesa's rasteriser named", {{"GALLIUM_DRIVER", "llvmpipe"}}, true, SceneBackend::Software},
      {"a hardware gallium driver", {{"GALLIUM_DRIVER", "radeonsi"}}, true, SceneBackend::Default},
      {"the user's Qt Quick backend", {{"QT_QUICK_BACKEND", "rhi"}}, false, SceneBackend::Default},
      {"the user's graphics API", {{"QSG_RHI_BACKEND", "opengl"}}, false, SceneBackend::Default},
      {"the user's choice over Mesa's flag",
       {{"QSG_RHI_BACKEND", "vulkan"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
       false,
       SceneBackend::Default},
  };
  for (const Case& c : cases) {
    SceneBackendInputs in;
    // A name missing from the row reads as an empty string. The lambda refers to the current row,
    // which stays valid because the call happens in the same pass.
    in.env = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    in.graphicsDevice = c.device;
    // Printing the row's description tells which case failed, since the rows share this one line.
    EXPECT_EQ(chooseSceneBackend(in), c.expected) << c.what;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
