// An upload transport whose uploads the test moves by hand: each upload
// waits for the steps the test gives (progress, answer, failure), and an
// abort ends it with FileIssue::cancelled.
#pragma once

#include "core/fault.h"
#include "core/upload_transport.h"
#include "harness/live_gate.h"

#include <QTimer>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <memory>
#include <variant>
#include <vector>

namespace pellix::ct {

struct HeldUpload {
  PickedFile file;
  std::deque<std::variant<qint64, nlohmann::json, FileIssue, Fault>> steps;
  std::coroutine_handle<> waiter;
  bool aborted = false;
  bool done = false;

  // Resumes the upload from the event loop, never inside the caller.
  void wake() {
    if (!waiter) return;
    auto h = std::exchange(waiter, {});
    QTimer::singleShot(0, [h] { h.resume(); });
  }
  void progress(qint64 sent) {
    steps.push_back(sent);
    wake();
  }
  void answer(nlohmann::json value) {
    steps.push_back(std::move(value));
    wake();
  }
  void fail(FileIssue issue) {
    steps.push_back(issue);
    wake();
  }
  void fail(Fault fault) {
    steps.push_back(fault);
    wake();
  }
};
using HeldUploadPtr = std::shared_ptr<HeldUpload>;

struct HeldFiles final : UploadTransport {
  std::vector<HeldUploadPtr> uploads;

  // The newest upload that has not ended, or null.
  HeldUploadPtr running() const {
    for (auto it = uploads.rbegin(); it != uploads.rend(); ++it)
      if (!(*it)->done) return *it;
    return nullptr;
  }

  QCoro::Task<FileResult> download(QUrl, QString, qint64, std::shared_ptr<Transfer>) override {
    throw FileIssue::missing;
    co_return FileResult{};
  }

  QCoro::Task<nlohmann::json> upload(PickedFile file, QString, std::shared_ptr<Transfer> transfer,
                                     Progress onProgress) override {
    auto held = std::make_shared<HeldUpload>();
    held->file = file;
    uploads.push_back(held);
    std::weak_ptr<HeldUpload> weak = held;
    transfer->setAbort([weak] {
      if (auto h = weak.lock()) {
        h->aborted = true;
        h->wake();
      }
    });
    struct Wait {
      HeldUpload* h;
      bool await_ready() const noexcept { return h->aborted || !h->steps.empty(); }
      void await_suspend(std::coroutine_handle<> c) noexcept { h->waiter = c; }
      void await_resume() const noexcept {}
    };
    for (;;) {
      co_await Wait{held.get()};
      if (held->aborted) {
        held->done = true;
        throw FileIssue::cancelled;
      }
      auto step = held->steps.front();
      held->steps.pop_front();
      if (const qint64* sent = std::get_if<qint64>(&step)) {
        if (onProgress) onProgress(*sent);
        continue;
      }
      transfer->clearAbort();
      held->done = true;
      if (const auto* issue = std::get_if<FileIssue>(&step)) throw *issue;
      if (const auto* fault = std::get_if<Fault>(&step)) throw *fault;
      nlohmann::json copy = std::get<nlohmann::json>(step);
      co_return copy;
    }
  }
};

// Fails every upload and request still held and stops the hub, so no
// coroutine stays suspended past the test.
inline void endHeld(HeldFiles& files, lt::FakeGate& gate, LiveChats* hub) {
  screens::testing::failWaiting(gate, hub, [&files] {
    bool any = false;
    for (auto& up : files.uploads)
      if (!up->done) {
        up->fail(FileIssue::offline);
        any = true;
      }
    return any;
  });
}

}  // namespace pellix::ct
