#pragma once
// Identical cacheable calls running at the same time share one provider
// request: the first to register a key leads, the others wait for its
// outcome. A leader that ends without publishing (its caller gave up, or it
// threw) still wakes its waiters, with "LLM call abandoned".
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace korvu {

class StopSignal;
struct LlmState;

//! The outcome slot one in-flight key shares between its leader and joiners.
struct InFlightSlot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<std::string>> outcome;

    //! Blocks until the leader has published.
    Result<std::string> wait();
    //! The same, but gives up (none) once `stop` is raised.
    std::optional<Result<std::string>> wait_unless(const StopSignal& stop);
    void publish(Result<std::string> outcome);
};

namespace llm {

inline constexpr std::string_view kAbandoned = "LLM call abandoned";

//! The leader's hold on a key: `publish` gives the outcome to the joiners and
//! removes the key; dropping it unpublished publishes "LLM call abandoned".
class InFlightLead {
public:
    InFlightLead(LlmState& state, std::string key, std::shared_ptr<InFlightSlot> slot)
        : state_(&state), key_(std::move(key)), slot_(std::move(slot)) {}
    InFlightLead(InFlightLead&& other) noexcept { *this = std::move(other); }
    InFlightLead& operator=(InFlightLead&& other) noexcept;
    InFlightLead(const InFlightLead&) = delete;
    InFlightLead& operator=(const InFlightLead&) = delete;
    ~InFlightLead();

    void publish(const Result<std::string>& outcome);

private:
    LlmState* state_ = nullptr;
    std::string key_;
    std::shared_ptr<InFlightSlot> slot_;
};

//! Either the slot of a call already in flight (join it: `wait()` on it) or
//! this call's leadership of the key.
struct JoinOrLead {
    std::shared_ptr<InFlightSlot> joined;
    std::optional<InFlightLead> lead;
};
JoinOrLead join_or_lead(LlmState& state, const std::string& key);

}  // namespace llm
}  // namespace korvu
