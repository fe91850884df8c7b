// The one-shot timer of the automatic retries, behind an interface so the
// schedule can be tested with a clock of the test's own.
#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace pellix::screens {

class RetryTimer {
 public:
  virtual ~RetryTimer() = default;
  // Cancels a pending shot and arms a new one.
  virtual void start(std::chrono::seconds delay, std::function<void()> fire) = 0;
  virtual void cancel() = 0;
  virtual bool pending() const = 0;
};

class QtRetryTimer final : public RetryTimer {
 public:
  QtRetryTimer() {
    _timer.setSingleShot(true);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
      auto fire = std::move(_fire);
      if (fire) fire();
    });
  }
  void start(std::chrono::seconds delay, std::function<void()> fire) override {
    _fire = std::move(fire);
    _timer.start(delay);
  }
  void cancel() override {
    _timer.stop();
    _fire = {};
  }
  bool pending() const override { return _timer.isActive(); }

 private:
  QTimer _timer;
  std::function<void()> _fire;
};

// The delay before retry number `attempt` (0-based): 4, 10, 20, 45, then 90 s.
inline std::chrono::seconds retryDelay(int attempt) {
  static constexpr int delays[] = {4, 10, 20, 45, 90};
  return std::chrono::seconds(delays[attempt < 0 ? 0 : attempt > 4 ? 4 : attempt]);
}

}  // namespace pellix::screens
