#pragma once
// The shell's async run time: a small fixed pool of worker threads for the asynchronous native
// commands and whole update runs. Workers never touch GTK; results hop to the main loop.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mh::runtime {

class AsyncRuntime {
 public:
  // Throws std::system_error when a worker thread cannot be made.
  explicit AsyncRuntime(std::size_t workers = 4);
  ~AsyncRuntime();  // finishes queued tasks, then joins
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  void spawn(std::function<void()> task);

 private:
  void work();
  void stop_and_join();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace mh::runtime
