// Start-up of the host program, beside an empty Qt Quick window started the
// same way: the time from process start to the first frame on screen, and
// the resident memory. In host mode this is the host's own start sequence
// (the same sources as the pellix program); with --open-demo it then walks
// the demonstration road and opens its 10,000-entry conversation before the
// memory is read. The host chooses its scene graph backend as pellix does;
// the empty window keeps Qt Quick's default unless --host-backend.
//
//   bench_startup host [--open-demo]
//   bench_startup empty [--host-backend]
//   bench_startup locate
//
// Prints "first_frame_ms <ms>", "rss_kib <KiB>" and "pss_kib <KiB>" lines,
// "phase_ms <name> <ms>" for the steps before the first frame (from process
// start), and "items <all> <visible>" for the Qt Quick items that exist at
// the first frame (the ones not visible are built but not on screen);
// with --open-demo "demo_items <all> <visible> <textured>" once it is open
// (textured: canvases and painted items, each with a texture of its own).
// locate walks the same road and prints, before each press, where the
// control is in the window ("at <name> <x> <y>"), ending at the search
// field and the composer's input; bench/idle replays that with a real
// pointer on the pellix program. Process start is
// PELLIX_BENCH_T0_NS (CLOCK_REALTIME, set by the runner just before it
// starts the process), else the kernel's start time of the process.
#include "core/single_instance.h"
#include "linux_host.h"
#include "scene_backend.h"
#include "single_instance.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <unistd.h>

namespace {

std::atomic<qint64> firstFrameNs{0};

qint64 realtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// When this process started, on the CLOCK_REALTIME scale.
qint64 processStartNs() {
  const QByteArray given = qgetenv("PELLIX_BENCH_T0_NS");
  if (!given.isEmpty()) return given.toLongLong();
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = stat.readAll();
  // Field 22 (start time in clock ticks after boot), counted after the command's ")".
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  const double ticks = fields.value(19).toDouble();
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const double sinceBoot = double(boot.tv_sec) + boot.tv_nsec / 1e9;
  const double age = sinceBoot - ticks / double(sysconf(_SC_CLK_TCK));
  return realtimeNs() - qint64(age * 1e9);
}

// A "<key>: <n> kB" line of a /proc file.
qint64 procKiB(const char* file, const char* key) {
  QFile status(QString::fromLatin1(file));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
  return -1;
}

// The first frame, from the render thread or the GUI thread.
void watchFirstFrame(QQuickWindow* window) {
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [] {
        qint64 none = 0;
        firstFrameNs.compare_exchange_strong(none, realtimeNs());
      },
      Qt::DirectConnection);
}

// Waits in the event loop until `done` holds; false after `ms`.
bool spinUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

QQuickItem* search(QQuickItem* item, const std::function<bool(QQuickItem*)>& match) {
  if (!item->isVisible()) return nullptr;
  if (match(item)) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = search(child, match)) return found;
  return nullptr;
}

QQuickItem* waitFor(QQuickWindow* window, const std::function<bool(QQuickItem*)>& match, int ms = 15000) {
  QQuickItem* top = window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
  QQuickItem* found = nullptr;
  spinUntil([&] { return (found = search(top, match)) != nullptr; }, ms);
  return found;
}

QQuickItem* named(QQuickWindow* window, const char* name) {
  return waitFor(window, [&](QQuickItem* i) { return i->objectName() == QLatin1String(name); });
}

// Set by locate: print where each control is before it is pressed.
bool printPlaces = false;

void printPlace(QQuickWindow* window, QQuickItem* item, const QString& name) {
  if (!printPlaces) return;
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  const QPointF local = centre - QPointF(window->contentItem()->mapToScene(QPointF(0, 0)));
  std::printf("at %s %d %d\n", qPrintable(name), int(local.x() + 0.5), int(local.y() + 0.5));
  std::fflush(stdout);
}

bool press(QQuickWindow* window, const char* name) {
  QQuickItem* item = nullptr;
  spinUntil([&] { return (item = named(window, name)) && item->isEnabled(); }, 15000);
  if (!item || !item->isEnabled()) {
    std::fprintf(stderr, "bench_startup: no %s\n", name);
    return false;
  }
  printPlace(window, item, QLatin1String(name));
  return QMetaObject::invokeMethod(item, "clicked");
}

// The demonstration road to its long conversation, by the controls' names.
bool openLongDemo(QQuickWindow* window) {
  if (!press(window, "paste-example") || !press(window, "connect") || !press(window, "ask-yes")) return false;
  const QString title = QString::fromUtf8("Архив релизов");
  QQuickItem* row = waitFor(window, [&](QQuickItem* i) {
    return i->objectName().startsWith(QLatin1String("chat-")) && i->property("title").toString() == title;
  });
  if (!row) {
    std::fprintf(stderr, "bench_startup: the long conversation is not listed\n");
    return false;
  }
  printPlace(window, row, row->objectName());
  QMetaObject::invokeMethod(row, "clicked");
  // The newest entries are on screen.
  if (!named(window, "attachment-9998")) {
    std::fprintf(stderr, "bench_startup: the long conversation did not open\n");
    return false;
  }
  return true;
}

void printBackend(pellix::host::SceneBackend backend) {
  std::printf("backend %s\n", backend == pellix::host::SceneBackend::Software ? "software" : "default");
}

void phase(const char* name, qint64 t0) { std::printf("phase_ms %s %.1f\n", name, (realtimeNs() - t0) / 1e6); }

void countItems(QQuickItem* item, bool shown, int& all, int& visible) {
  shown = shown && item->isVisible();
  ++all;
  if (shown) ++visible;
  for (QQuickItem* child : item->childItems()) countItems(child, shown, all, visible);
}

// Items that each hold a texture of their own: canvases and painted items.
int countTextured(QQuickItem* item) {
  int n = item->inherits("QQuickCanvasItem") || item->inherits("QQuickPaintedItem") ? 1 : 0;
  for (QQuickItem* child : item->childItems()) n += countTextured(child);
  return n;
}

void report(QQuickWindow* window, qint64 t0) {
  const qint64 frame = firstFrameNs.load();
  std::printf("first_frame_ms %.1f\n", frame ? (frame - t0) / 1e6 : -1.0);
  int all = 0, visible = 0;
  countItems(window->contentItem(), true, all, visible);
  std::printf("items %d %d\n", all, visible);
}

// The event loop for `ms`, without polling.
void idleFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Memory once the process has settled.
void settleAndReportMemory() {
  idleFor(1000);
  std::printf("rss_kib %lld\n", static_cast<long long>(procKiB("/proc/self/status", "VmRSS:")));
  std::printf("pss_kib %lld\n", static_cast<long long>(procKiB("/proc/self/smaps_rollup", "Pss:")));
  std::fflush(stdout);
}

int runHost(QApplication& app, bool openDemo, qint64 t0) {
  // As the host's main: the scene backend, one instance, the engine, the window.
  printBackend(pellix::host::applySceneBackend());
  const QString folder = pellix::host::SingleInstance::privateFolder();
  if (folder.isEmpty()) {
    std::fprintf(stderr, "bench_startup: no private runtime folder\n");
    return 1;
  }
  std::unique_ptr<pellix::host::SingleInstance> instance = pellix::host::SingleInstance::ensure(folder, false);
  if (!instance) {
    std::fprintf(stderr, "bench_startup: another instance runs\n");
    return 2;
  }
  pellix::host::LinuxHost host(*instance, false);
  phase("single_instance", t0);
  QString error;
  if (!host.createEngine(&error)) {
    std::fprintf(stderr, "bench_startup: %s\n", qPrintable(error));
    return 1;
  }
  phase("engine_created", t0);
  if (!host.openWindow({}, &error)) {
    std::fprintf(stderr, "bench_startup: %s\n", qPrintable(error));
    return 1;
  }
  phase("window_built", t0);
  QQuickWindow* window = nullptr;
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if ((window = qobject_cast<QQuickWindow*>(w))) break;
  if (!window) return 1;
  watchFirstFrame(window);  // nothing is drawn before the event loop runs
  if (!spinUntil([] { return firstFrameNs.load() != 0; }, 30000)) return 1;
  report(window, t0);
  if (openDemo && !openLongDemo(window)) return 1;
  if (openDemo) {
    int all = 0, visible = 0;
    countItems(window->contentItem(), true, all, visible);
    std::printf("demo_items %d %d %d\n", all, visible, countTextured(window->contentItem()));
  }
  if (printPlaces) {
    for (const char* name : {"search", "message-input"}) {
      QQuickItem* item = named(window, name);
      if (!item) {
        std::fprintf(stderr, "bench_startup: no %s\n", name);
        return 1;
      }
      printPlace(window, item, QLatin1String(name));
    }
  }
  settleAndReportMemory();
  window->hide();
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  app.exec();
  return 0;
}

int runEmpty(QApplication& app, qint64 t0) {
  QQmlApplicationEngine engine;
  engine.loadData("import QtQuick\nWindow { width: 1000; height: 760 }\n");
  if (engine.rootObjects().isEmpty()) return 1;
  phase("window_built", t0);
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  if (!window) return 1;
  watchFirstFrame(window);
  window->show();
  if (!spinUntil([] { return firstFrameNs.load() != 0; }, 30000)) return 1;
  report(window, t0);
  settleAndReportMemory();
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  app.exec();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const qint64 t0 = processStartNs();
  QApplication app(argc, argv);
  phase("application", t0);
  app.setOrganizationName(QStringLiteral("Pellix"));  // as pellix: else the preferences store keeps nothing
  app.setApplicationName(QStringLiteral("Pellix"));
  app.setQuitOnLastWindowClosed(false);
  const QStringList args = app.arguments().mid(1);
  if (args.value(0) == QLatin1String("host")) return runHost(app, args.contains(QLatin1String("--open-demo")), t0);
  if (args.value(0) == QLatin1String("empty")) {
    if (args.contains(QLatin1String("--host-backend"))) printBackend(pellix::host::applySceneBackend());
    return runEmpty(app, t0);
  }
  if (args.value(0) == QLatin1String("locate")) {
    printPlaces = true;
    return runHost(app, true, t0);
  }
  std::fprintf(stderr, "usage: bench_startup host [--open-demo] | empty [--host-backend] | locate\n");
  return 64;
}
