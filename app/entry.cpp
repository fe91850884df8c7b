// The app module's exported entry: the host calls it once, on the UI
// thread, with its Qt Quick engine and the app's end of the messenger.
#include "app_root.h"
#include "engine/app_entry.h"

#include <QStringList>

// The workspace is a library of its own; until it is in the build, a
// placeholder page stands in for it.
#ifdef PELLIX_HAS_WORKSPACE
#include "workspace.h"
#endif

extern "C" PELLIX_APP_EXPORT int pellixAppMain(const PellixAppStart* start) {
  if (!start || start->abi != PELLIX_APP_ABI || !start->engine) return 1;
  QStringList arguments;
  for (int i = 0; i < start->argc; ++i) arguments.push_back(QString::fromUtf8(start->argv[i]));
  try {
    return pellix::screens::startApp(*start->engine, start->messenger, arguments,
                                     [](pellix::screens::Navigator& navigator) {
#ifdef PELLIX_HAS_WORKSPACE
                                       navigator.define(QStringLiteral("workspace"),
                                                        pellix::screens::workspacePageUrl());
#else
                                       Q_UNUSED(navigator);
#endif
                                     });
  } catch (...) {
    return 1;
  }
}
