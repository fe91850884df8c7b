// A client-core host interface (desktop alerts, push client) carried over
// one of the host's method channels. Header-only on purpose: the client core
// library does not link the engine; whoever creates the host object does.
#pragma once

#include "engine/method_channel.h"

#include <QVariant>
#include <QVariantMap>

#include <coroutine>
#include <memory>
#include <string>
#include <utility>

namespace pellix {

// Only the kinds the desktop and push channels carry: null, bool, numbers,
// texts, maps.
inline QVariant toVariant(const engine::Value& v) {
  if (const bool* b = v.asBool()) return *b;
  if (const auto* i = v.asInt32()) return static_cast<qint64>(*i);
  if (const auto* i = v.asInt64()) return static_cast<qint64>(*i);
  if (const double* d = v.asDouble()) return *d;
  if (const std::string* s = v.asString()) return QString::fromStdString(*s);
  if (const engine::Map* m = v.asMap()) {
    QVariantMap out;
    for (const engine::MapEntry& e : *m)
      if (const std::string* k = e.key.asString()) out.insert(QString::fromStdString(*k), toVariant(e.value));
    return out;
  }
  return {};
}

inline engine::Value toValue(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool:
      return engine::Value(v.toBool());
    case QMetaType::QString:
      return engine::Value(v.toString().toStdString());
    case QMetaType::Int:
    case QMetaType::LongLong:
      return engine::Value(static_cast<std::int64_t>(v.toLongLong()));
    default:
      return engine::Value();
  }
}

template <class Host>
class ChannelHost : public Host {
 public:
  using Answer = typename Host::Answer;
  using Handler = typename Host::Handler;

  ChannelHost(engine::Messenger& messenger, const char* name)
      : _channel(std::make_shared<engine::MethodChannel>(messenger, name)) {}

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
    _channel->setMethodCallHandler(
        [handler = std::move(handler)](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> result) {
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
