/*
 * Puts method calls on top of the messenger. An incoming message is decoded and passed to the
 * handler with a slot that turns its answer into a reply envelope. An outgoing call is encoded and
 * sent, and its answer is decoded for either a coroutine or a callback.
 */
#include "method_channel.h"

#include <QDebug>

#include <atomic>

namespace pellix::engine {
namespace {

// Carries the answer to one call. If its last holder lets go without answering, the destructor
// replies not implemented, so the caller is not left waiting.
class ReplySlot final : public MethodResult {
 public:
  explicit ReplySlot(Messenger::ReplyFn reply) : reply_(std::move(reply)) {}
  ~ReplySlot() override {
    if (!answered()) send(encodeNotImplemented());
  }
  void success(Value result) override { send(encodeSuccess(result)); }
  void error(std::string code, std::string message, Value details) override {
    send(encodeError({std::move(code), std::move(message), std::move(details)}));
  }
  void notImplemented() override { send(encodeNotImplemented()); }
  bool answered() const override { return done_.load(); }

 private:
  void send(Bytes reply) {
    // The exchange marks and tests in one step, so of two competing answers exactly one reaches
    // reply_.
    if (done_.exchange(true)) {
      qWarning("method channel: a second answer to one call was dropped");
      return;
    }
    reply_(std::move(reply));
  }
  Messenger::ReplyFn reply_;
  std::atomic_bool done_{false};
};

// Resumes the awaiting coroutine when the reply arrives.
struct ReplyState {
  bool done = false;
  Reply reply;
  std::coroutine_handle<> waiter;
};

// Holds no ownership: g++ 12 may destroy a co_awaited temporary twice.
struct ReplyAwaiter {
  ReplyState* state;
  // True when the reply came before anyone awaited it; the coroutine then goes on without
  // suspending.
  bool await_ready() const noexcept { return state->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
  Reply await_resume() { return std::move(state->reply); }
};

Reply decodeOrNotImplemented(const Bytes& answer) {
  if (auto r = decodeReply(answer)) return std::move(*r);
  qWarning("method channel: a malformed reply was taken as not implemented");
  return Reply::notImplementedReply();
}

}  // namespace

// Keeps a reference to the messenger, which must outlive the channel because the destructor still
// uses it.
MethodChannel::MethodChannel(Messenger& messenger, std::string name) : messenger_(messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel() {
  // A newer channel of the same name keeps its handler.
  messenger_.removeMessageHandler(name_, this);
}

void MethodChannel::setMethodCallHandler(Handler handler) {
  if (!handler) {
    messenger_.removeMessageHandler(name_, this);
    return;
  }
  messenger_.setMessageHandler(
      name_,
      [handler = std::move(handler)](Bytes message, Messenger::ReplyFn reply) {
        // Shared, so a handler can keep the slot and answer after it has returned.
        auto slot = std::make_shared<ReplySlot>(std::move(reply));
        std::optional<MethodCall> call = decodeMethodCall(message);
        if (!call) {
          // Not a method call at all: nobody here can answer it.
          slot->notImplemented();
          return;
        }
        handler(*call, slot);
      },
      this);
}

namespace {

// The frame owns the state; the awaiter only points at it.
QCoro::Task<Reply> awaitReply(std::shared_ptr<ReplyState> state) {
  ReplyAwaiter awaiter{state.get()};
  co_return co_await awaiter;
}

}  // namespace

QCoro::Task<Reply> MethodChannel::invokeMethod(std::string method, Value arguments) {
  auto state = std::make_shared<ReplyState>();
  // The callback shares the state with the coroutine, so the reply has somewhere to go whichever
  // of them lets go first.
  messenger_.send(name_, encodeMethodCall({std::move(method), std::move(arguments)}), [state](Bytes answer) {
    state->reply = decodeOrNotImplemented(answer);
    state->done = true;
    // The waiter is cleared before resuming, because the resumed coroutine may run to its end and
    // leave the stored handle dangling.
    if (auto h = std::exchange(state->waiter, nullptr)) h.resume();
  });
  return awaitReply(std::move(state));
}

void MethodChannel::invokeMethod(std::string method, Value arguments, std::function<void(Reply)> onReply) {
  Messenger::ReplyFn fn;
  // Without a callback fn stays empty, and the messenger then drops the answer undecoded.
  if (onReply) fn = [onReply = std::move(onReply)](Bytes answer) { onReply(decodeOrNotImplemented(answer)); };
  messenger_.send(name_, encodeMethodCall({std::move(method), std::move(arguments)}), std::move(fn));
}

}  // namespace pellix::engine
