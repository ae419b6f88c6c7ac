#pragma once
// A one-way switch that one party raises and the work it stops watches. Work
// that waits (a transfer, a pause between tries, a joined call) registers a
// waker, so raising the switch ends the wait at once instead of at its next
// look.
//
//   StopSignal stop;
//   auto wake = stop.on_raise([&] { curl_multi_wakeup(multi); });   // while the wait runs
//   if (stop.wait_for(std::chrono::seconds(1))) return stopped;     // raised during the pause
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace korvu {

class StopSignal {
public:
    //! Ends the waker's registration when dropped; afterwards the waker is
    //! never called, so what it touches may go away.
    class Waker {
    public:
        Waker() = default;
        Waker(Waker&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}
        Waker& operator=(Waker&& other) noexcept;
        Waker(const Waker&) = delete;
        Waker& operator=(const Waker&) = delete;
        ~Waker() { reset(); }
        void reset();

    private:
        friend class StopSignal;
        Waker(const StopSignal* owner, std::uint64_t id) : owner_(owner), id_(id) {}
        const StopSignal* owner_ = nullptr;
        std::uint64_t id_ = 0;
    };

    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    //! Raises the switch (once; later calls change nothing) and calls every
    //! registered waker.
    void raise();
    bool raised() const noexcept { return raised_.load(std::memory_order_acquire); }
    //! Sleeps up to `pause`; true when the switch was raised before or during it.
    bool wait_for(std::chrono::milliseconds pause) const;
    //! Calls `wake` when the switch is raised while the returned waker lives;
    //! at once when it already is. `wake` must not block.
    [[nodiscard]] Waker on_raise(std::function<void()> wake) const;

private:
    std::atomic<bool> raised_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable raised_cv_;
    mutable std::map<std::uint64_t, std::function<void()>> wakers_;
    mutable std::uint64_t next_id_ = 1;
};

}  // namespace korvu
