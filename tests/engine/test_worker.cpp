// Worker: the drain thread shared by the encoders and audio filters.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "engine/worker.h"

namespace {

using namespace std::chrono_literals;

// A latch the test opens to let a blocked drain go on.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate lets Wait return at once when Open came first, and sends a spurious wake-up
    // back to sleep.
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(WorkerTest, NotifyRunsDrainAndStopRunsFinishOnceAfterTheLastDrain) {
  Worker worker;
  std::atomic<int> drains{0};
  std::atomic<int> finishes{0};
  // Starts at -1, which no drain count can equal, so the comparison below also fails if finish
  // never ran.
  std::atomic<int> drainsAtFinish{-1};
  std::promise<void> drained;
  std::atomic<bool> signalled{false};
  ASSERT_TRUE(worker.Start(
      [&] {
        ++drains;
        // The drain may run more than once, and a second set_value would throw; the exchange lets
        // just the first run signal.
        if (!signalled.exchange(true)) drained.set_value();
      },
      [&] {
        // Keeps the count as finish sees it; a later drain would push drains past this value.
        drainsAtFinish = drains.load();
        ++finishes;
      }));
  EXPECT_TRUE(worker.IsRunning());
  worker.Notify();
  ASSERT_EQ(drained.get_future().wait_for(5s), std::future_status::ready);
  worker.Stop();
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(drainsAtFinish, drains.load()) << "finish runs after every drain";
  worker.Stop();  // a second Stop is harmless
  EXPECT_EQ(finishes, 1);
}

TEST(WorkerTest, StartWhileRunningIsRefusedAndRestartAfterStopWorks) {
  Worker worker;
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  ASSERT_TRUE(worker.Start([&] { ++first; }));
  EXPECT_FALSE(worker.Start([&] { ++second; }));
  worker.Stop();
  ASSERT_TRUE(worker.Start([&] { ++second; }));
  worker.Notify();
  // Polls for up to 500 x 10 ms = 5 s and leaves early once the restarted worker has drained.
  for (int i = 0; i < 500 && second == 0; ++i) std::this_thread::sleep_for(10ms);
  worker.Stop();
  EXPECT_GT(second, 0);
}

TEST(WorkerTest, StopWithoutStartAndNotifyWithoutWorkerAreHarmless) {
  Worker worker;
  worker.Notify();
  worker.Stop();
  EXPECT_FALSE(worker.IsRunning());
}

// A producer must never wait for a drain in progress: capture would stall
// behind a slow encoder.
TEST(WorkerTest, NotifyDoesNotWaitForADrainInProgress) {
  Worker worker;
  Gate gate;
  std::promise<void> entered;
  std::atomic<bool> once{false};
  ASSERT_TRUE(worker.Start([&] {
    if (!once.exchange(true)) {
      entered.set_value();
      gate.Wait();
    }
  }));
  worker.Notify();
  // The producer starts only after the drain has reached the gate, so its calls meet a drain in
  // progress.
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  auto producer = std::async(std::launch::async, [&] {
    for (int i = 0; i < 100; ++i) worker.Notify();
  });
  // Taken while the gate is still shut, since opening it would let a blocked Notify finish too.
  const bool producerFinished = producer.wait_for(5s) == std::future_status::ready;
  // The future from std::async waits for the producer in its destructor, so a Notify stuck behind
  // a shut gate would hang the test instead of failing it.
  gate.Open();
  worker.Stop();
  EXPECT_TRUE(producerFinished) << "Notify blocked while the drain was running";
}

}  // namespace
