#pragma once
// Events from the core to the page. Bodies emit by name; the window and the
// loopback bridge each subscribe and deliver to their page.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "common/json.hpp"

namespace korvu {

class EventHub {
public:
    using Listener = std::function<void(const std::string& name, const Json& payload)>;

    //! `window` is the label of the page the listener delivers to (the label
    //! its calls carry); a listener without one hears only events for everyone.
    std::uint64_t subscribe(Listener listener, std::string window = {});
    void unsubscribe(std::uint64_t id);
    //! Delivers to every listener on the calling thread; listeners must not block.
    void emit(const std::string& name, const Json& payload);
    //! Delivers only to the listeners of the page labelled `window`, as emit does.
    void emit_to(const std::string& window, const std::string& name, const Json& payload);

private:
    struct Entry {
        Listener listener;
        std::string window;
    };
    //! To every listener, or (given `window`) to that page's only.
    void deliver(const std::string* window, const std::string& name, const Json& payload);
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Entry> listeners_;
};

}  // namespace korvu
