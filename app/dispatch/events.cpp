/*
 * Keeps a locked map of listeners and calls them synchronously on the emitter's thread.
 * Subscribing returns an id, the handle for unsubscribing. Both ways of emitting share one
 * routine, which differs only in whether it filters by window.
 */
#include "app/dispatch/events.hpp"

#include <vector>

namespace korvu {

std::uint64_t EventHub::subscribe(Listener listener, std::string window) {
    std::lock_guard lock(mutex_);
    auto id = next_id_++;
    listeners_.emplace(id, Entry{std::move(listener), std::move(window)});
    return id;
}

void EventHub::unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void EventHub::deliver(const std::string* window, const std::string& name, const Json& payload) {
    // Called outside the lock: a listener may subscribe or unsubscribe.
    std::vector<Listener> targets;
    {
        // The copies keep a listener alive through its call, so one unsubscribed meanwhile may
        // still get this event.
        std::lock_guard lock(mutex_);
        for (auto& [id, e] : listeners_)
            if (!window || e.window == *window) targets.push_back(e.listener);
    }
    for (auto& l : targets) l(name, payload);
}

void EventHub::emit(const std::string& name, const Json& payload) { deliver(nullptr, name, payload); }

void EventHub::emit_to(const std::string& window, const std::string& name, const Json& payload) {
    if (window.empty()) return;  // an unlabelled listener is no one's page
    deliver(&window, name, payload);
}

}  // namespace korvu
