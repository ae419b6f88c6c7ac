#include "app/execution/deadline_watch.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace korvu {

struct DeadlineWatch::Entry {
    std::shared_ptr<CancelToken> token;
    bool watched = false;  //!< still in the watch list
    bool fired = false;
    std::multimap<Clock::time_point, Entry*>::iterator at;
};

namespace {

using Clock = DeadlineWatch::Clock;

struct Watchdog {
    std::mutex mu;
    std::condition_variable changed;
    std::multimap<Clock::time_point, DeadlineWatch::Entry*> deadlines;
    //! What the thread sleeps until; a new deadline wakes it only when earlier.
    Clock::time_point sleeping_until = Clock::time_point::max();
    bool started = false;

    void run() {
        std::vector<std::shared_ptr<CancelToken>> due;
        std::unique_lock lk(mu);
        while (true) {
            if (deadlines.empty()) {
                sleeping_until = Clock::time_point::max();
                changed.wait(lk);
                continue;
            }
            const auto now = Clock::now();
            const auto first = deadlines.begin()->first;
            if (first > now) {
                sleeping_until = first;
                changed.wait_until(lk, first);
                continue;
            }
            while (!deadlines.empty() && deadlines.begin()->first <= now) {
                DeadlineWatch::Entry* e = deadlines.begin()->second;
                e->watched = false;
                e->fired = true;
                due.push_back(e->token);
                deadlines.erase(deadlines.begin());
            }
            // A cancel interrupts the engine, which takes the token's own lock:
            // never under ours, which every call's start and end takes.
            lk.unlock();
            for (auto& token : due) token->cancel();
            due.clear();
            lk.lock();
        }
    }
};

// Never destroyed: its thread runs until the process ends.
Watchdog& watchdog() {
    static auto* w = new Watchdog();
    return *w;
}

}  // namespace

DeadlineWatch::DeadlineWatch(Clock::time_point deadline, std::shared_ptr<CancelToken> token)
    : entry_(std::make_unique<Entry>()) {
    entry_->token = std::move(token);
    auto& w = watchdog();
    std::lock_guard lk(w.mu);
    if (!w.started) {
        std::thread([&w] { w.run(); }).detach();
        w.started = true;
    }
    entry_->at = w.deadlines.emplace(deadline, entry_.get());
    entry_->watched = true;
    if (deadline < w.sleeping_until) {
        w.sleeping_until = deadline;
        w.changed.notify_one();
    }
}

DeadlineWatch::~DeadlineWatch() { finish(); }

bool DeadlineWatch::finish() {
    auto& w = watchdog();
    std::lock_guard lk(w.mu);
    if (entry_->watched) {
        w.deadlines.erase(entry_->at);
        entry_->watched = false;
    }
    return entry_->fired;
}

}  // namespace korvu
