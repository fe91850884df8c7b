#include "image_queue.h"

namespace pellix::screens {

ImageQueue& ImageQueue::images() {
  static ImageQueue* queue = new ImageQueue();
  return *queue;
}

void ImageQueue::add(Job job) {
  _waiting.push_back(std::move(job));
  pump();
}

void ImageQueue::pump() {
  while (_running < kRunning && !_waiting.empty()) {
    Job job = std::move(_waiting.front());
    _waiting.pop_front();
    ++_running;
    run(std::move(job));
  }
}

QCoro::Task<> ImageQueue::run(Job job) {
  try {
    co_await job();
  } catch (...) {
    // A job's own failure is its business; the slot is free either way.
  }
  --_running;
  pump();
}

}  // namespace pellix::screens
