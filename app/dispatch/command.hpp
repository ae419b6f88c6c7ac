#pragma once
// One call of a named command from the page, the arguments it carries, and the
// context a command body runs in. Bodies are plain functions
// (Context&, const Args&) -> Result<Json>; they never touch GTK or HTTP.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/records/decode.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct AppState;
struct LlmState;
class EventHub;
class CredentialStore;

//! The answer to one call: the result's JSON text, or the error text.
struct CommandOutcome {
    bool ok = false;
    std::string text;
};

struct CommandCall {
    std::string command;               //!< the name exactly as sent
    Json arguments = Json::object();   //!< the JSON payload (ignored when bytes_payload)
    bool bytes_payload = false;        //!< the page sent raw bytes instead of JSON
    std::string window = "main";       //!< label of the window whose page called
    std::function<void(CommandOutcome)> reply;  //!< answers the call once
};

//! What a body may reach besides its arguments: the managed states, the event
//! hub of the calling window, and the credential store.
struct Context {
    std::shared_ptr<AppState> app;
    std::shared_ptr<LlmState> llm;
    std::shared_ptr<EventHub> events;
    std::shared_ptr<CredentialStore> credentials;
    std::string window = "main";
};

//! The named arguments of one call. Each read either yields the value or the
//! complete argument error "invalid args `k` for command `c`: cause".
class Args {
public:
    Args(std::string_view command, const Json& payload, bool bytes_payload)
        : command_(command), payload_(payload), bytes_(bytes_payload) {}

    template <class T>
    Result<T> required(std::string_view key) const {
        auto raw = lookup(key);
        if (!raw) return std::unexpected(raw.error());
        if (*raw == nullptr) return fail_arg(key, fmt::format("command {} missing required key {}", command_, key));
        auto decoded = records::decode<T>(**raw);
        if (!decoded) return fail_arg(key, decoded.error());
        return std::move(*decoded);
    }

    //! Absent key or JSON null: no value.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const {
        auto raw = lookup(key);
        if (!raw) return std::unexpected(raw.error());
        if (*raw == nullptr || (*raw)->is_null()) return std::optional<T>{};
        auto decoded = records::decode<T>(**raw);
        if (!decoded) return fail_arg(key, decoded.error());
        return std::optional<T>(std::move(*decoded));
    }

    std::string_view command() const { return command_; }
    const Json& payload() const { return payload_; }

private:
    // nullptr when the key is absent; an error for a bytes payload.
    Result<const Json*> lookup(std::string_view key) const {
        if (bytes_)
            return fail_arg(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                             command_, key));
        if (!payload_.is_object()) return static_cast<const Json*>(nullptr);
        auto it = payload_.find(key);
        if (it == payload_.end()) return static_cast<const Json*>(nullptr);
        return &*it;
    }
    std::unexpected<Error> fail_arg(std::string_view key, std::string_view cause) const {
        return std::unexpected(Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause)));
    }

    std::string_view command_;
    const Json& payload_;
    bool bytes_;
};

using CommandBody = std::function<Result<Json>(Context&, const Args&)>;
//! A body that writes its answer's compact JSON text itself (large answers
//! written once, straight from their source).
using TextBody = std::function<Result<std::string>(Context&, const Args&)>;

enum class CommandKind { Async, Sync };

}  // namespace korvu
