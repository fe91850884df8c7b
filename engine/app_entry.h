/* The app module's entry, as the host calls it. The app module is the
 * shared library `pellixapp` beside the host executable; it exports
 * PELLIX_APP_ENTRY_NAME with C linkage and this signature. */
#ifndef PELLIX_ENGINE_APP_ENTRY_H
#define PELLIX_ENGINE_APP_ENTRY_H

#ifdef __cplusplus
class QQmlApplicationEngine;
namespace pellix::engine {
class Messenger;
}
typedef QQmlApplicationEngine PellixQmlEngine;
typedef pellix::engine::Messenger PellixMessenger;
#else
typedef struct PellixQmlEngine PellixQmlEngine;
typedef struct PellixMessenger PellixMessenger;
#endif

#define PELLIX_APP_ENTRY_NAME "pellixAppMain"
#define PELLIX_APP_ABI 1

#if defined(_WIN32)
#define PELLIX_APP_EXPORT __declspec(dllexport)
#else
#define PELLIX_APP_EXPORT __attribute__((visibility("default")))
#endif

typedef struct PellixAppStart {
  int abi;                    /* PELLIX_APP_ABI */
  PellixQmlEngine* engine;    /* the Qt Quick engine, owned by the host */
  PellixMessenger* messenger; /* the app module's end of the messenger */
  int argc;                   /* arguments after the program name ... */
  const char* const* argv;    /* ... each UTF-8, valid only during the call */
} PellixAppStart;

/* Called once on the UI thread before the event loop runs. The entry loads
 * its root view into the engine: the first root object must be a window,
 * left hidden (the host titles, sizes and shows it). Returns 0 on success;
 * anything else makes the host exit with 1. */
typedef int (*PellixAppEntry)(const PellixAppStart* start);

#endif
