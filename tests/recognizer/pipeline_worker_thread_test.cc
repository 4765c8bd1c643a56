/*
 * Checks a worker that runs queued tasks on a thread of its own, and a guard that waits for one
 * such task when its scope is left. Values and exceptions come back through the futures Run
 * returns, so most checks block on get(). The others depend on destruction order: leaving a scope
 * must not outrun the work queued in it.
 */
#include "recognizer/worker_thread.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pelorin::recognizer {
namespace {

TEST(WorkerThreadTest, RunsEveryTaskOnOneOtherThreadInOrder) {
  WorkerThread worker;
  std::vector<int> order;
  std::vector<std::future<std::thread::id>> ran;
  for (int i = 0; i < 20; ++i) {
    ran.push_back(worker.Run([&order, i] {
      order.push_back(i);
      return std::this_thread::get_id();
    }));
  }
  const std::thread::id first = ran.front().get();
  EXPECT_NE(first, std::this_thread::get_id());
  for (size_t i = 1; i < ran.size(); ++i) EXPECT_EQ(ran[i].get(), first);
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[static_cast<size_t>(i)] = i;
  // The vector needs no lock: by now each future has been waited for, so no task still writes to
  // it.
  EXPECT_EQ(order, expected);
}

TEST(WorkerThreadTest, ExceptionsReachTheCallerAndTheWorkerGoesOn) {
  WorkerThread worker;
  auto failed = worker.Run([]() -> int { throw std::runtime_error("no rows"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
  EXPECT_EQ(worker.Run([] { return 7; }).get(), 7);
}

TEST(WorkerThreadTest, QueuedTasksRunBeforeTheWorkerEnds) {
  std::atomic<int> done{0};
  {
    WorkerThread worker;
    for (int i = 0; i < 5; ++i) {
      worker.Run([&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++done;
      });
    }
  }
  EXPECT_EQ(done.load(), 5);
}

TEST(WaitOnExitTest, LeavingTheScopeWaitsForTheTask) {
  WorkerThread worker;
  std::atomic<bool> finished{false};
  try {
    std::future<void> task = worker.Run([&finished] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
    });
    // Declared after the future, so unwinding destroys the guard first, while the future still
    // exists.
    WaitOnExit<void> wait(task);
    throw std::runtime_error("the finder failed");
  } catch (const std::runtime_error&) {
    EXPECT_TRUE(finished.load()) << "the task may use what the scope owned";
  }
}

}  // namespace
}  // namespace pelorin::recognizer
