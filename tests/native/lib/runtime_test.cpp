#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace zembra {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeDrainFiles, WaitsForTheFileJobsQueuedBeforeItAndGivesUpAtItsBound) {
  Runtime runtime(1, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ended = 0;
  runtime.spawn_file_job([released, &ended] {
    released.wait();
    ++ended;
  });
  runtime.spawn_file_job([&ended] { ++ended; });
  // The first job holds the queue: the bound is reached with neither ended.
  EXPECT_FALSE(runtime.drain_files(50ms));
  EXPECT_EQ(ended.load(), 0);
  release.set_value();
  EXPECT_TRUE(runtime.drain_files(30s));
  EXPECT_EQ(ended.load(), 2);
}

}  // namespace
}  // namespace zembra
