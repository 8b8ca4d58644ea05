#include "lib/runtime/async_runtime.h"

namespace mh::runtime {

AsyncRuntime::AsyncRuntime(std::size_t workers) {
  workers_.reserve(workers);
  try {
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  } catch (...) {
    // A thread that cannot be made: the ones already running end before the error leaves, since
    // a joinable std::thread destroyed by the unwinding would end the process.
    stop_and_join();
    throw;
  }
}

AsyncRuntime::~AsyncRuntime() { stop_and_join(); }

void AsyncRuntime::stop_and_join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void AsyncRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void AsyncRuntime::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Exceptions never cross a thread: a task that throws ends quietly.
    try {
      task();
    } catch (...) {
    }
  }
}

}  // namespace mh::runtime
