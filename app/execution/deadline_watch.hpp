#pragma once
// One shared thread that cancels calls whose deadline passed. It lets an
// engine that stops promptly on a cancel run its call on the caller's own
// thread: handing the call to another thread only so that the caller can stop
// waiting costs two thread wake-ups per call, more than a small query itself.
#include <chrono>
#include <memory>

#include "query_engine/engine.hpp"

namespace korvu {

//! Cancels `token` once `deadline` passes, unless finish() came first.
//! Watching costs no wake-up of the shared thread unless this deadline is
//! earlier than every other one watched.
class DeadlineWatch {
public:
    using Clock = std::chrono::steady_clock;
    DeadlineWatch(Clock::time_point deadline, std::shared_ptr<CancelToken> token);
    ~DeadlineWatch();
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    //! Stops watching; true when the deadline had passed and the token was
    //! (or is being) cancelled for it. Later calls answer the same.
    bool finish();

    struct Entry;

private:
    std::unique_ptr<Entry> entry_;
};

}  // namespace korvu
