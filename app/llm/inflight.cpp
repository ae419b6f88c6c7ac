#include "app/llm/inflight.hpp"

#include "app/state/llm_state.hpp"
#include "common/stop_signal.hpp"

namespace korvu {

Result<std::string> InFlightSlot::wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outcome.has_value(); });
    return *outcome;
}

std::optional<Result<std::string>> InFlightSlot::wait_unless(const StopSignal& stop) {
    StopSignal::Waker waker = stop.on_raise([this] {
        // Under the slot's lock, so the wake cannot fall between the waiter's
        // test and its sleep.
        std::lock_guard lock(mutex);
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outcome.has_value() || stop.raised(); });
    if (!outcome) return std::nullopt;
    return *outcome;
}

void InFlightSlot::publish(Result<std::string> result) {
    {
        std::lock_guard lock(mutex);
        if (outcome) return;
        outcome = std::move(result);
    }
    done.notify_all();
}

namespace llm {

InFlightLead& InFlightLead::operator=(InFlightLead&& other) noexcept {
    if (this != &other) {
        state_ = std::exchange(other.state_, nullptr);
        key_ = std::move(other.key_);
        slot_ = std::move(other.slot_);
    }
    return *this;
}

InFlightLead::~InFlightLead() {
    if (state_) publish(fail(std::string(kAbandoned)));
}

void InFlightLead::publish(const Result<std::string>& outcome) {
    if (!state_) return;
    slot_->publish(outcome);
    // The table lock may be held while a slot's is taken (join_or_lead), never
    // the other way round: the slot's lock is let go first.
    {
        auto table = state_->in_flight->lock();
        auto it = table->find(key_);
        if (it != table->end() && it->second == slot_) table->erase(it);
    }
    state_ = nullptr;
}

JoinOrLead join_or_lead(LlmState& state, const std::string& key) {
    auto table = state.in_flight->lock();
    if (auto it = table->find(key); it != table->end()) {
        // A slot already published is on its way out of the table: joining it
        // would hand back an outcome that came before this call.
        bool published = false;
        {
            std::lock_guard slot_lock(it->second->mutex);
            published = it->second->outcome.has_value();
        }
        if (!published) return JoinOrLead{it->second, std::nullopt};
    }
    auto slot = std::make_shared<InFlightSlot>();
    (*table)[key] = slot;
    return JoinOrLead{nullptr, InFlightLead(state, key, slot)};
}

}  // namespace llm
}  // namespace korvu
