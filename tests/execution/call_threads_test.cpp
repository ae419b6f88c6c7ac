// Engine calls run on reusable threads that never make one call wait behind
// another, however long the other runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/execution/call_threads.hpp"

namespace korvu {
namespace {

using namespace std::chrono_literals;

TEST(CallThreads, AStuckCallNeverHoldsUpTheNextOnes) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> stuck_started;
    run_on_call_thread([&] {
        stuck_started.set_value();
        released.wait();
    });
    stuck_started.get_future().wait();

    // Many at once, while the first is still stuck: each gets a thread.
    constexpr int kCalls = 16;
    std::atomic<int> waiting{kCalls};
    std::promise<void> all_running;
    for (int i = 0; i < kCalls; ++i)
        run_on_call_thread([&] {
            if (--waiting == 0) all_running.set_value();
        });
    EXPECT_EQ(all_running.get_future().wait_for(10s), std::future_status::ready);
    release.set_value();
}

TEST(CallThreads, CallsOneAfterAnotherReuseTheirThreads) {
    std::set<std::thread::id> seen;
    for (int i = 0; i < 10; ++i) {
        std::promise<std::thread::id> ran;
        run_on_call_thread([&] { ran.set_value(std::this_thread::get_id()); });
        seen.insert(ran.get_future().get());
        std::this_thread::sleep_for(20ms);  // the thread is back waiting long before this
    }
    EXPECT_LT(seen.size(), 10u);
    EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
}

}  // namespace
}  // namespace korvu
