/*
 * Raises a one-way flag and wakes the waits registered on it. One mutex guards the raise, the
 * waker map and the timed wait, so a waker registered while raise() runs is called either by
 * raise() or at once by on_raise().
 */
#include "common/stop_signal.hpp"

#include <utility>

namespace korvu {

StopSignal::Waker& StopSignal::Waker::operator=(Waker&& other) noexcept {
    if (this != &other) {
        // Ends the old registration first; overwriting its id would leave that waker in the map.
        reset();
        owner_ = std::exchange(other.owner_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

void StopSignal::Waker::reset() {
    if (!owner_) return;
    // Under the owner's lock: once this returns, raise() is not inside the waker.
    std::lock_guard lock(owner_->mutex_);
    owner_->wakers_.erase(id_);
    owner_ = nullptr;
}

void StopSignal::raise() {
    std::lock_guard lock(mutex_);
    if (raised_.exchange(true, std::memory_order_acq_rel)) return;
    // Wakers run with the lock held, so one must not call back into this signal's locking methods
    // or drop its own Waker.
    for (auto& [id, wake] : wakers_) wake();
    raised_cv_.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds pause) const {
    std::unique_lock lock(mutex_);
    return raised_cv_.wait_for(lock, pause, [&] { return raised(); });
}

StopSignal::Waker StopSignal::on_raise(std::function<void()> wake) const {
    std::lock_guard lock(mutex_);
    if (raised()) {
        wake();
        return Waker();
    }
    const std::uint64_t id = next_id_++;
    wakers_.emplace(id, std::move(wake));
    return Waker(this, id);
}

}  // namespace korvu
