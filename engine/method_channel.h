// A named method channel over one side of the messenger, with the standard
// method codec. Used the same way by the host and by the app module.
#pragma once

#include "codec.h"
#include "messenger.h"
#include "method_result.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <string>

namespace pellix::engine {

class MethodChannel {
 public:
  // Called on the UI thread for every call; answer through `result`
  // exactly once, now or later (the slot may be kept past the return).
  using Handler = std::function<void(const MethodCall& call, std::shared_ptr<MethodResult> result)>;

  MethodChannel(Messenger& messenger, std::string name);
  // Removes this channel's handler if it is still the installed one.
  ~MethodChannel();
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const std::string& name() const { return name_; }

  // An empty function removes this channel's handler; calls then answer
  // not implemented.
  void setMethodCallHandler(Handler handler);

  // Calls the other side. The reply is success, error or not implemented
  // (no handler, unknown method, or a reply that could not be decoded).
  QCoro::Task<Reply> invokeMethod(std::string method, Value arguments = {});

  // Sends without waiting; `onReply` (optional) gets the decoded reply.
  void invokeMethod(std::string method, Value arguments, std::function<void(Reply)> onReply);

 private:
  Messenger& messenger_;
  std::string name_;
};

}  // namespace pellix::engine
