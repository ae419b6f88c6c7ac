#include "app/dispatch/events.hpp"

#include <vector>

namespace korvu {

std::uint64_t EventHub::subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    auto id = next_id_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void EventHub::unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void EventHub::emit(const std::string& name, const Json& payload) {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, l] : listeners_) targets.push_back(l);
    }
    for (auto& l : targets) l(name, payload);
}

}  // namespace korvu
