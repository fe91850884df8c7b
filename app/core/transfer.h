// The cancellation token of one download, upload or document parse.
// Owned by whoever started the work; the transport or reader that runs it
// installs `abort`, and sets it back to none when the work ends.
#pragma once

#include <functional>
#include <utility>

namespace pellix {

class Transfer {
 public:
  using Abort = std::function<void()>;

  bool cancelled() const { return _cancelled; }

  // The first call marks the transfer cancelled and runs the installed abort
  // action once; later calls do nothing.
  void cancel() {
    if (_cancelled) return;
    _cancelled = true;
    Abort action = std::exchange(_abort, nullptr);
    if (action) action();
  }

  // Installs the action that stops the running work. On a transfer that is
  // already cancelled the action runs at once and is not kept.
  void setAbort(Abort action) {
    if (_cancelled && action) {
      action();
      return;
    }
    _abort = std::move(action);
  }

  void clearAbort() { _abort = nullptr; }
  bool hasAbort() const { return static_cast<bool>(_abort); }

 private:
  bool _cancelled = false;
  Abort _abort;
};

}  // namespace pellix
