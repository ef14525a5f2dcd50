/*
 * Runs RunInOrder with callbacks that record which indices ran and how many overlapped. A callback
 * returns true to go on and false to report a failure, and an exception has to come out of the
 * call itself. Where the limit is above one, the records are atomics or sit behind a mutex, as
 * callbacks may overlap.
 */
#include "util/ordered_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace oxtel::util {
namespace {

TEST(RunInOrderTest, RunsEveryIndexOnceWithinTheLimit) {
  for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{50}}) {
    std::mutex mutex;
    std::multiset<std::size_t> seen;
    std::atomic<int> inFlight = 0;
    std::atomic<int> most = 0;
    RunInOrder(20, limit, [&](std::size_t index) {
      const int now = ++inFlight;
      int previous = most.load();
      // Raises the peak to `now`. A failed exchange reloads `previous`, so the loop ends once this
      // or another thread has stored a value at least as high.
      while (previous < now && !most.compare_exchange_weak(previous, now)) {
      }
      // Keeps calls overlapping long enough for a breach of the limit to show in the peak.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --inFlight;
      std::lock_guard lock(mutex);
      seen.insert(index);
      return true;
    });
    ASSERT_EQ(seen.size(), 20u) << limit;
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(seen.count(i), 1u) << limit;
    EXPECT_LE(most.load(), static_cast<int>(std::min<std::size_t>(limit, 20))) << limit;
  }
  // With a count of zero the callback must not run at all, or its exception would fail the test.
  RunInOrder(0, 8, [](std::size_t) -> bool { throw std::logic_error("no index to run"); });
}

TEST(RunInOrderTest, AFailureStopsLaterIndices) {
  std::vector<std::size_t> ran;
  // A limit of 1 rules out overlap, so the exact sequence can be compared. Index 3 is recorded
  // before it reports its failure.
  RunInOrder(10, 1, [&](std::size_t index) {
    ran.push_back(index);
    return index != 3;
  });
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(RunInOrderTest, EarlierIndicesFinishAfterALaterOneFailed) {
  // Index 3 fails while 0, 1 and 2 are still running: they run to their end.
  std::promise<void> failed;
  const std::shared_future<void> failedSeen = failed.get_future().share();
  std::mutex mutex;
  std::set<std::size_t> finished;
  // The limit must be at least 4: with 3, indices 0 to 2 could hold every place and wait for a
  // failure that cannot start.
  RunInOrder(10, 4, [&](std::size_t index) {
    if (index == 3) {
      failed.set_value();
    } else if (index < 3) {
      EXPECT_EQ(failedSeen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    std::lock_guard lock(mutex);
    finished.insert(index);
    return index != 3;
  });
  // Index 4 is not checked, because it may start in a place freed by 0, 1 or 2 before 3 has
  // returned.
  for (std::size_t i = 0; i <= 3; ++i) EXPECT_EQ(finished.count(i), 1u) << i;
}

TEST(RunInOrderTest, AnExceptionFromTheWorkReachesTheCaller) {
  std::atomic<int> calls = 0;
  EXPECT_THROW(RunInOrder(5, 1,
                          [&](std::size_t index) -> bool {
                            ++calls;
                            if (index == 1) throw std::runtime_error("broken");
                            return true;
                          }),
               std::runtime_error);
  // Indices 0 and 1 ran; the exception kept 2 to 4 from starting.
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace oxtel::util
