/*
 * Routes each message to the opposite end through the event loop. Sending queues a closure on the
 * bus, which later looks up the receiver's handler and gives it a one-shot reply function; calling
 * that queues the answer back the same way.
 */
#include "messenger.h"

#include <QMetaObject>

#include <atomic>

namespace pellix::engine {

void Messenger::setMessageHandler(const std::string& channel, Handler handler, const void* owner) {
  if (handler)
    handlers_[channel] = Slot{std::move(handler), owner};
  else
    handlers_.erase(channel);
}

void Messenger::removeMessageHandler(const std::string& channel, const void* owner) {
  // The owner test keeps a departing owner from removing a handler that someone else has installed
  // since.
  auto it = handlers_.find(channel);
  if (it != handlers_.end() && it->second.owner == owner) handlers_.erase(it);
}

bool Messenger::hasHandler(const std::string& channel) const { return handlers_.count(channel) != 0; }

void Messenger::send(const std::string& channel, Bytes message, ReplyFn onReply) {
  // The sides are 0 for the host and 1 for the app, so 1 - side_ is the other one.
  bus_->deliver(1 - side_, channel, std::move(message), std::move(onReply));
}

MessageBus::MessageBus(QObject* parent) : QObject(parent) {}

MessageBus::~MessageBus() = default;

void MessageBus::deliver(int toSide, std::string channel, Bytes message, Messenger::ReplyFn onReply) {
  QPointer<MessageBus> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, toSide, channel = std::move(channel), message = std::move(message),
       onReply = std::move(onReply)]() mutable {
        // The reply travels back through the event loop too, at most once,
        // and only while the bus still exists.
        auto once = std::make_shared<std::atomic_bool>(false);
        // Copies of this function share the one flag, so whichever is called first wins and the
        // rest do nothing.
        Messenger::ReplyFn reply = [self, once, onReply = std::move(onReply)](Bytes answer) {
          if (once->exchange(true) || !onReply || !self) return;
          QMetaObject::invokeMethod(
              self.data(), [onReply, answer = std::move(answer)]() mutable { onReply(std::move(answer)); },
              Qt::QueuedConnection);
        };
        Messenger& target = toSide == 0 ? self->host_ : self->app_;
        // Looked up at delivery, not at sending, so a handler installed in between still gets the
        // message.
        auto it = target.handlers_.find(channel);
        if (it == target.handlers_.end()) {
          reply({});
          return;
        }
        // A copy: the handler may replace itself while it runs.
        Messenger::Handler handler = it->second.handler;
        handler(std::move(message), std::move(reply));
      },
      Qt::QueuedConnection);
}

}  // namespace pellix::engine
