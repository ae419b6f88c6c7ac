/*
 * Runs queued tasks on a pool of threads that grows on demand up to a limit. Spawning wakes an
 * idle worker, starts a thread, or at the limit leaves the task for the next worker to finish. One
 * mutex guards the queue, the idle list and the stop flag; tasks run outside it.
 */
#include "app/dispatch/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "app/util/redaction.hpp"

namespace korvu {

namespace {
thread_local std::string g_thread_name;
std::atomic<int> g_worker_counter{0};
}  // namespace

void set_current_thread_name(const std::string& name) {
    g_thread_name = name;
    // Linux rejects names over 15 bytes, so korvu-worker-100 shows there as korvu-worker-10;
    // current_thread_name keeps the full name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

const std::string& current_thread_name() {
    if (g_thread_name.empty()) {
        char buf[32] = {0};
        if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) g_thread_name = buf;
        if (g_thread_name.empty()) g_thread_name = "thread";
    }
    return g_thread_name;
}

Runtime::Runtime(std::size_t core_threads, std::size_t max_threads) : max_threads_(max_threads) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < core_threads; ++i) threads_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Workers drain the queue before they leave, and need the mutex for it, so the joins below
        // run unlocked.
        for (auto* idle : idle_) idle->wake.notify_one();
    }
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
}

void Runtime::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (!idle_.empty()) {
        IdleWorker* idle = idle_.back();
        idle_.pop_back();
        idle->woken = true;
        idle->wake.notify_one();
    } else if (threads_.size() < max_threads_) {
        threads_.emplace_back([this] { worker_loop(); });
    }
}

void Runtime::worker_loop() {
    set_current_thread_name(fmt::format("korvu-worker-{}", g_worker_counter.fetch_add(1)));
    IdleWorker self;
    std::unique_lock lock(mutex_);
    for (;;) {
        // A busy worker may take the task first, so a woken one checks again and goes back to
        // idle.
        while (queue_.empty() && !stopping_) {
            self.woken = false;
            idle_.push_back(&self);
            self.wake.wait(lock, [&] { return self.woken || stopping_; });
            // Woken by shutdown, not by spawn: the pointer is still listed and must go before self
            // does.
            if (!self.woken) std::erase(idle_, &self);
        }
        if (queue_.empty()) return;  // stopping and drained
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "task failed: %s\n", redact_secrets(e.what()).c_str());
        } catch (...) {
            std::fprintf(stderr, "task failed with an unknown exception\n");
        }
        lock.lock();
    }
}

Runtime& Runtime::global() {
    // Never destroyed: tasks still running at exit are not awaited.
    static Runtime* runtime = new Runtime(4, 512);
    return *runtime;
}

}  // namespace korvu
