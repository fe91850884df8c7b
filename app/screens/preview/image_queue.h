// The app's one queue of thumbnail jobs: at most 3 downloads and decodes
// run at a time, the rest wait in order. UI thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>

namespace pellix::screens {

class ImageQueue {
 public:
  static constexpr int kRunning = 3;
  // Starts one job and gives its completion; a failure counts as done.
  using Job = std::function<QCoro::Task<>()>;

  // The app's queue, made on first use and never released.
  static ImageQueue& images();

  // Queues a job and starts what the limit allows.
  void add(Job job);
  // Starts waiting jobs while fewer than 3 run.
  void pump();

  int running() const { return _running; }
  int waiting() const { return int(_waiting.size()); }

 private:
  QCoro::Task<> run(Job job);

  std::deque<Job> _waiting;
  int _running = 0;
};

}  // namespace pellix::screens
