// The workspace as the home route of a navigator, for tests that link the
// workspace library.
#pragma once

#include "harness/appearance.h"
#include "navigator.h"
#include "workspace.h"

#include <memory>

namespace pellix::screens::testing {

// Makes the workspace of `setup` the navigator's home route; the navigator
// owns it.
inline Workspace* homeWorkspace(Navigator& navigator, WorkspaceSetup setup) {
  navigator.define(QStringLiteral("workspace"), workspacePageUrl());
  setup.navigator = &navigator;
  auto* workspace = new Workspace(setup);
  navigator.setHome(QStringLiteral("workspace"), workspace);
  return workspace;
}

}  // namespace pellix::screens::testing
