#pragma once
// A value behind its own mutex. Holders lock one part for one step, copy or
// change the value, and let go before slow work.
#include <memory>
#include <mutex>

namespace korvu {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    class Guard {
    public:
        explicit Guard(Guarded& g) : lock_(g.mutex_), value_(&g.value_) {}
        T& operator*() { return *value_; }
        T* operator->() { return value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guard lock() { return Guard(*this); }
    //! A copy of the value, taken under the lock.
    T snapshot() {
        std::lock_guard l(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    T value_{};
};

template <class T>
using SharedPart = std::shared_ptr<Guarded<T>>;

}  // namespace korvu
