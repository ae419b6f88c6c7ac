#pragma once
// The command table and dispatch: an exact-name lookup, then the body runs
// inline (the four synchronous commands) or as a task on the runtime.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/dispatch/command.hpp"

namespace korvu {

class Runtime;

class CommandTable {
public:
    //! Registers a body; a name registered twice is a programming error (throws).
    void add(std::string name, CommandKind kind, CommandBody body);
    void add_async(std::string name, CommandBody body) { add(std::move(name), CommandKind::Async, std::move(body)); }
    void add_sync(std::string name, CommandBody body) { add(std::move(name), CommandKind::Sync, std::move(body)); }
    //! An asynchronous body whose answer text is its value as it stands.
    void add_async_text(std::string name, TextBody body);

    struct Entry {
        std::string name;
        CommandKind kind;
        CommandBody body;
        TextBody text_body;  //!< set instead of `body` by add_async_text
    };
    const Entry* find(std::string_view name) const;
    std::vector<std::string> names() const;
    std::size_t size() const { return entries_.size(); }

private:
    // Keys view into the entries' own names, which never move (unique_ptr).
    std::vector<std::unique_ptr<Entry>> entries_;
    std::unordered_map<std::string_view, const Entry*> by_name_;
};

class Dispatcher {
public:
    Dispatcher(std::shared_ptr<const CommandTable> table, Context context, Runtime& runtime);

    //! False when the name is not in the table: the call was not answered and
    //! the caller answers "Command {} not found".
    bool invoke_handler(CommandCall&& call);

    //! Dispatches and always answers, "Command {} not found" included.
    void invoke(CommandCall&& call);

    //! Runs a call to its end and gives its outcome (tests, the benchmark).
    CommandOutcome invoke_blocking(std::string command, Json arguments);

    //! Runs a call to its end on the calling thread and gives its outcome, for
    //! a caller that is itself a thread of its own and would only wait for the
    //! task (a connection of the loopback bridge): the same outcome as invoke,
    //! without handing the body to the runtime and the answer back.
    CommandOutcome run_here(const CommandCall& call);

    const CommandTable& table() const { return *table_; }
    const Context& context() const { return context_; }

private:
    std::shared_ptr<const CommandTable> table_;
    Context context_;
    Runtime& runtime_;
};

//! Runs a body against a call and produces the outcome (argument errors, body
//! errors and exceptions all become error texts).
CommandOutcome run_body(const CommandTable::Entry& entry, Context& context, const CommandCall& call);

std::string command_not_found(std::string_view name);

//! The arguments of a call sent as JSON text (the bridge's request body, the
//! window's message): an empty text is no arguments; otherwise one JSON object,
//! read without recursion past 128 levels and without letting a key stand
//! twice. Anything else is the argument error of the whole call.
Result<Json> read_call_arguments(std::string_view command, std::string_view text);

//! The argument error of a call whose arguments nest deeper than 128 levels,
//! or nothing. Walks the value without recursion, so any depth is safe to ask.
std::optional<std::string> arguments_too_deep(std::string_view command, const Json& arguments);

}  // namespace korvu
