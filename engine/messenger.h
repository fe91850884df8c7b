// Carries encoded messages between the host and the app module. Both ends
// live on the UI thread; every message and every reply is delivered from the
// event loop (never inside the send call), as a real engine does.
#pragma once

#include "value.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace pellix::engine {

class MessageBus;

// One side's view: set handlers for incoming messages, send to the other side.
class Messenger {
 public:
  // Called exactly once with the reply message (empty = not implemented).
  using ReplyFn = std::function<void(Bytes reply)>;
  using Handler = std::function<void(Bytes message, ReplyFn reply)>;

  // Replaces the channel's handler; an empty function removes it. Messages
  // for a channel without a handler are answered with the empty reply.
  // `owner` marks who installed it, for removeMessageHandler.
  void setMessageHandler(const std::string& channel, Handler handler, const void* owner = nullptr);
  // Removes the channel's handler only if `owner` installed the current one.
  void removeMessageHandler(const std::string& channel, const void* owner);
  bool hasHandler(const std::string& channel) const;
  // Sends to the other side; `onReply` may be empty for fire-and-forget.
  void send(const std::string& channel, Bytes message, ReplyFn onReply = {});

 private:
  friend class MessageBus;
  Messenger(MessageBus* bus, int side) : bus_(bus), side_(side) {}
  MessageBus* bus_;
  int side_;
  struct Slot {
    Handler handler;
    const void* owner;
  };
  std::map<std::string, Slot> handlers_;
};

// The pair of ends. Owned by the engine start; destroying it drops messages
// still in flight (their replies never come).
class MessageBus : public QObject {
  Q_OBJECT
 public:
  explicit MessageBus(QObject* parent = nullptr);
  ~MessageBus() override;

  Messenger& host() { return host_; }
  Messenger& app() { return app_; }

 private:
  friend class Messenger;
  void deliver(int toSide, std::string channel, Bytes message, Messenger::ReplyFn onReply);

  Messenger host_{this, 0};
  Messenger app_{this, 1};
};

}  // namespace pellix::engine
