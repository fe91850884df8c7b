// Binds the push client to the host's "dev.pellix/push" method channel.
// Header-only on purpose, like live_desktop_channel.h: the client core
// library does not link the engine; whoever builds the push client does.
#pragma once

#include "core/live_desktop_channel.h"
#include "core/push_client.h"
#include "engine/method_channel.h"

#include <coroutine>
#include <memory>
#include <utility>

namespace pellix {

inline constexpr const char* kPushChannel = "dev.pellix/push";

class ChannelPushHost final : public PushHost {
 public:
  explicit ChannelPushHost(engine::Messenger& messenger)
      : _channel(std::make_shared<engine::MethodChannel>(messenger, kPushChannel)) {}

  QCoro::Task<Answer> call(QString method, QVariant argument = {}) override {
    // The reply may come after this object is gone: it resumes through a
    // shared slot.
    auto slot = std::make_shared<ReplySlot>();
    _channel->invokeMethod(method.toStdString(), toValue(argument), [slot](engine::Reply reply) {
      slot->reply = std::move(reply);
      slot->done = true;
      if (auto h = std::exchange(slot->waiter, {})) h.resume();
    });
    const engine::Reply reply = co_await ReplyWait(slot);
    Answer a;
    if (reply.ok()) {
      a.kind = Answer::Kind::value;
      a.value = toVariant(reply.value);
    } else {
      a.kind = reply.isError() ? Answer::Kind::error : Answer::Kind::missing;
    }
    co_return a;
  }

  void setHandler(Handler handler) override {
    if (!handler) {
      _channel->setMethodCallHandler({});
      return;
    }
    _channel->setMethodCallHandler([handler = std::move(handler)](const engine::MethodCall& call,
                                                                   std::shared_ptr<engine::MethodResult> result) {
      if (handler(QString::fromStdString(call.method), toVariant(call.arguments)))
        result->success();
      else
        result->notImplemented();
    });
  }

 private:
  struct ReplySlot {
    bool done = false;
    engine::Reply reply;
    std::coroutine_handle<> waiter;
  };
  // Built with a constructor: g++ 12 destroys an aggregate-initialised
  // awaiter twice when it is written inside the co_await expression.
  struct ReplyWait {
    explicit ReplyWait(std::shared_ptr<ReplySlot> s) : slot(std::move(s)) {}
    std::shared_ptr<ReplySlot> slot;
    bool await_ready() const noexcept { return slot->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
    engine::Reply await_resume() const { return slot->reply; }
  };

  std::shared_ptr<engine::MethodChannel> _channel;
};

}  // namespace pellix
