#pragma once
// Threads for engine calls that a caller may stop waiting for. A call that
// outlives its caller (a time-out, a cancel the engine does not answer at
// once) keeps its thread until the engine returns, so the threads cannot be a
// fixed pool: a free one is reused, and a new one starts when none is free.
// Reuse matters because the embedded engine sets up per-thread state on first
// use, which on a fresh thread costs more than a small query itself.
#include <functional>

namespace korvu {

//! Runs `work` on a free call thread, starting one when none is free. Never
//! waits for earlier work to finish. `work` must not throw.
void run_on_call_thread(std::function<void()> work);

}  // namespace korvu
