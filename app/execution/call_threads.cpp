#include "app/execution/call_threads.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace korvu {
namespace {

// A thread with nothing to do for this long ends.
constexpr std::chrono::seconds kIdleLifetime{60};

struct CallThreads {
    std::mutex mu;
    std::condition_variable work_ready;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;  // threads waiting for work
};

// Never destroyed: detached threads may still be finishing a call while the
// process exits.
CallThreads& call_threads() {
    static auto* threads = new CallThreads();
    return *threads;
}

void serve(CallThreads& t) {
    std::unique_lock lk(t.mu);
    while (true) {
        if (!t.queue.empty()) {
            auto work = std::move(t.queue.front());
            t.queue.pop_front();
            lk.unlock();
            work();
            lk.lock();
            continue;
        }
        ++t.idle;
        const bool woken = t.work_ready.wait_for(lk, kIdleLifetime, [&] { return !t.queue.empty(); });
        --t.idle;
        if (!woken) return;
    }
}

}  // namespace

void run_on_call_thread(std::function<void()> work) {
    auto& t = call_threads();
    std::unique_lock lk(t.mu);
    t.queue.push_back(std::move(work));
    // Every queued piece of work needs a waiting thread of its own; otherwise
    // it could sit behind a call that never returns.
    if (t.queue.size() <= t.idle) {
        t.work_ready.notify_one();
        return;
    }
    lk.unlock();
    std::thread([&t] { serve(t); }).detach();
}

}  // namespace korvu
