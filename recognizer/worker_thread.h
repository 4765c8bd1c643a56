// One thread kept for a pipeline's side work. Starting a thread for every
// picture costs time, and OpenCV keeps data for every thread that ever
// called it, which threads started per picture would pile up.
#ifndef PELORIN_RECOGNIZER_WORKER_THREAD_H_
#define PELORIN_RECOGNIZER_WORKER_THREAD_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace pelorin::recognizer {

class WorkerThread {
 public:
  WorkerThread() : thread_([this] { Loop(); }) {}
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // Runs what is queued, then stops.
  ~WorkerThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Queues task; the future yields its result or rethrows its exception.
  // The caller must wait for it before anything the task refers to ends.
  template <class Task>
  std::future<std::invoke_result_t<Task>> Run(Task task) {
    auto packaged = std::make_shared<std::packaged_task<std::invoke_result_t<Task>()>>(std::move(task));
    auto result = packaged->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.emplace_back([packaged] { (*packaged)(); });
    }
    wake_.notify_one();
    return result;
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once everything above exists
};

// Waits for a future when leaving the scope, also when an exception leaves
// it: the task may refer to the scope's locals.
template <class T>
class WaitOnExit {
 public:
  explicit WaitOnExit(std::future<T>& future) : future_(future) {}
  ~WaitOnExit() {
    if (future_.valid()) future_.wait();
  }
  WaitOnExit(const WaitOnExit&) = delete;
  WaitOnExit& operator=(const WaitOnExit&) = delete;

 private:
  std::future<T>& future_;
};

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_WORKER_THREAD_H_
