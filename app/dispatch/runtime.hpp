#pragma once
// The asynchronous runtime: an elastic pool of worker threads. Command bodies
// may block (queries, child processes), so when every worker is busy a new one
// is started rather than queueing work behind a slow body. The worker that
// went idle last takes the next task: one caller's queries keep landing on a
// warm thread (DuckDB answers a streaming query several times slower when each
// one arrives on a different thread of the pool).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvu {

class Runtime {
public:
    explicit Runtime(std::size_t core_threads = 4, std::size_t max_threads = 256);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    //! Runs `task` on a worker. Exceptions thrown by the task are caught and
    //! logged; they never end the process.
    void spawn(std::function<void()> task);

    //! The process-wide runtime that command bodies and background tasks use.
    static Runtime& global();

private:
    //! One idle worker's wake-up, owned by the worker while it waits.
    struct IdleWorker {
        std::condition_variable wake;
        bool woken = false;
    };

    void worker_loop();

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::vector<IdleWorker*> idle_;  // the most recently idle last
    std::size_t max_threads_;
    bool stopping_ = false;
};

//! Names the calling thread for log lines (and for the OS, cut to 15 bytes).
void set_current_thread_name(const std::string& name);
const std::string& current_thread_name();

}  // namespace korvu
