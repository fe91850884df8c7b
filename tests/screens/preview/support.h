// Helpers of the preview tests: event-loop waits, images made on the spot,
// a preview source whose every step the test answers by hand, and a route
// host for pages that must be pushed to start.
#pragma once

#include "core/fault.h"
#include "core/upload.h"
#include "navigator.h"
#include "preview_source.h"

#include "harness/waits.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

namespace pellix::screens::testing {

// An encoded image of the given size (PNG unless told otherwise).
inline QByteArray encodedImage(int width, int height, const char* format = "PNG") {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(0x33, 0x66, 0x99));
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return out;
}

inline QByteArray fixture(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline Upload uploadOf(const QString& name) {
  return *Upload::parse(QUrl(QStringLiteral("https://chat.pellix.test")), QStringLiteral("/user_uploads/2/ab/") + name);
}

// One pending step: the coroutine waits until the test answers it.
template <typename T>
class Gate {
 public:
  struct State {
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool open = false;
  };

  bool waiting() const { return _s->waiter && !_s->open; }
  void answer(T value) {
    _s->value = std::move(value);
    release();
  }
  template <typename E>
  void fail(E error) {
    _s->error = std::make_exception_ptr(error);
    release();
  }

  struct Awaiter {
    std::shared_ptr<State> s;
    bool await_ready() const { return s->open; }
    void await_suspend(std::coroutine_handle<> h) { s->waiter = h; }
    T await_resume() {
      if (s->error) std::rethrow_exception(s->error);
      return std::move(*s->value);
    }
  };
  Awaiter wait() { return Awaiter{_s}; }

 private:
  void release() {
    _s->open = true;
    if (auto h = std::exchange(_s->waiter, nullptr)) h.resume();
  }
  std::shared_ptr<State> _s = std::make_shared<State>();
};

// What the fake source saw and what it answers. Shared with the test, so it
// outlives the page.
struct Script {
  int revalidations = 0;
  int downloads = 0;
  std::vector<int> renders;
  int reads = 0;
  bool linked = true;
  std::function<void()> notify;  // the live data changed

  // Answers: a value, or an error to throw. Unset: the step waits on its gate.
  std::optional<std::variant<Upload, std::exception_ptr>> revalidate;
  std::optional<std::variant<FileResult, std::exception_ptr>> fetch;
  std::function<PageResult(int index)> render;
  std::function<Office()> read;

  Gate<Upload> revalidateGate;
  Gate<FileResult> fetchGate;
  std::shared_ptr<Transfer> lastTransfer;
};

class FakeSource : public PreviewSource {
 public:
  explicit FakeSource(std::shared_ptr<Script> script) : _script(std::move(script)) {}

  QCoro::Task<Upload> revalidate(qint64, Upload upload, std::shared_ptr<Transfer> transfer) override {
    return doRevalidate(_script, std::move(upload), std::move(transfer));
  }
  QCoro::Task<FileResult> fetch(Upload, std::shared_ptr<Transfer> transfer) override {
    return doFetch(_script, std::move(transfer));
  }
  QCoro::Task<PageResult> render(QByteArray, int index) override { return doRender(_script, index); }
  QCoro::Task<Office> read(QByteArray, FileKind, std::shared_ptr<Transfer>) override { return doRead(_script); }
  bool linked(qint64, const Upload&) const override { return _script->linked; }
  QMetaObject::Connection watch(QObject*, std::function<void()> onChange) override {
    _script->notify = std::move(onChange);
    return {};
  }

 private:
  static QCoro::Task<Upload> doRevalidate(std::shared_ptr<Script> s, Upload upload,
                                          std::shared_ptr<Transfer> transfer) {
    ++s->revalidations;
    s->lastTransfer = transfer;
    if (s->revalidate) {
      if (auto* e = std::get_if<std::exception_ptr>(&*s->revalidate)) std::rethrow_exception(*e);
      co_return std::get<Upload>(*s->revalidate);
    }
    (void)upload;
    Upload out = co_await s->revalidateGate.wait();
    s->revalidateGate = {};
    co_return out;
  }
  static QCoro::Task<FileResult> doFetch(std::shared_ptr<Script> s, std::shared_ptr<Transfer> transfer) {
    ++s->downloads;
    s->lastTransfer = transfer;
    if (s->fetch) {
      if (auto* e = std::get_if<std::exception_ptr>(&*s->fetch)) std::rethrow_exception(*e);
      co_return std::get<FileResult>(*s->fetch);
    }
    // A download in flight: cancelling the transfer ends it as a transport does.
    std::shared_ptr<Script> keep = s;
    transfer->setAbort([keep] { keep->fetchGate.fail(FileIssue::cancelled); });
    FileResult out = co_await s->fetchGate.wait();
    s->fetchGate = {};
    co_return out;
  }
  static QCoro::Task<PageResult> doRender(std::shared_ptr<Script> s, int index) {
    s->renders.push_back(index);
    co_return s->render(index);
  }
  static QCoro::Task<Office> doRead(std::shared_ptr<Script> s) {
    ++s->reads;
    co_return s->read();
  }

  std::shared_ptr<Script> _script;
};

// A navigator with a home page, on which pages are pushed to start them.
struct Host {
  Navigator navigator;
  Host() {
    navigator.define(QStringLiteral("home"), QUrl(QStringLiteral("qrc:/home.qml")));
    navigator.define(QStringLiteral("page"), QUrl(QStringLiteral("qrc:/page.qml")));
    navigator.setHome(QStringLiteral("home"), new RouteModel());
  }
  // Closing every page ends the pushers' waits, so no coroutine is left hanging.
  ~Host() {
    navigator.closeAll();
    QCoreApplication::sendPostedEvents();  // the pushers resume from the event loop
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void push(RouteModel* model) { pushed(navigator.push(QStringLiteral("page"), model)); }

 private:
  static QCoro::Task<> pushed(QCoro::Task<std::optional<QVariant>> task) { co_await std::move(task); }
};

}  // namespace pellix::screens::testing
