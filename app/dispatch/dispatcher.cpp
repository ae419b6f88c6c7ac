/*
 * Keeps the table of named commands and carries a call from its name to its outcome. A call is
 * looked up, its JSON arguments are checked for depth, and run_body then runs the body on a
 * private copy of the context, either on the calling thread or as a runtime task. Errors and
 * exceptions become outcome text there, so the reply is still made when a body throws. invoke,
 * invoke_blocking and run_here differ in where the body runs and how the outcome comes back.
 */
#include "app/dispatch/dispatcher.hpp"
#include "app/util/redaction.hpp"

#include <future>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/dispatch/runtime.hpp"
#include "app/records/json_text.hpp"

namespace korvu {

void CommandTable::add(std::string name, CommandKind kind, CommandBody body) {
    if (by_name_.contains(name)) throw std::logic_error("command registered twice: " + name);
    auto entry = std::make_unique<Entry>(Entry{std::move(name), kind, std::move(body), nullptr});
    // The key must view entry->name, because the name parameter has already been moved from.
    by_name_.emplace(std::string_view(entry->name), entry.get());
    entries_.push_back(std::move(entry));
}

void CommandTable::add_async_text(std::string name, TextBody body) {
    if (by_name_.contains(name)) throw std::logic_error("command registered twice: " + name);
    // Leaves body null and sets text_body, which is the member run_body tests first.
    auto entry = std::make_unique<Entry>(Entry{std::move(name), CommandKind::Async, nullptr, std::move(body)});
    by_name_.emplace(std::string_view(entry->name), entry.get());
    entries_.push_back(std::move(entry));
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

// Walks entries_ rather than the map, so the names come in registration order.
std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e->name);
    return out;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

namespace {

std::string whole_call_error(std::string_view command, std::string_view cause) {
    return fmt::format("invalid args for command `{}`: {}", command, cause);
}

// The type fault of a body that is not an object, without echoing the body.
std::string not_a_map(const Json& body) {
    if (body.is_string()) return "invalid type: string, expected a map";
    if (body.is_array()) return "invalid type: sequence, expected a map";
    return records::invalid_type(body, "a map");
}

}  // namespace

Result<Json> read_call_arguments(std::string_view command, std::string_view text) {
    if (text.empty()) return Json::object();
    auto parsed = records::parse_json_text(text);
    if (!parsed) return fail(whole_call_error(command, parsed.error()));
    // Covers valid JSON of the wrong shape, such as [1] or "x", which Args would otherwise treat
    // as having no keys.
    if (!parsed->is_object()) return fail(whole_call_error(command, not_a_map(*parsed)));
    return std::move(*parsed);
}

std::optional<std::string> arguments_too_deep(std::string_view command, const Json& arguments) {
    // Depth first with an explicit stack of (container, its depth).
    std::vector<std::pair<const Json*, int>> pending;
    // Only objects and arrays are pushed, so scalars cost nothing. The outermost container is
    // depth 1: in {"a":[1]} the array is at depth 2 and the number is not counted.
    if (arguments.is_structured()) pending.emplace_back(&arguments, 1);
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        // A container exactly at kMaxJsonDepth passes; one level deeper is refused for the whole
        // call, without naming a key.
        if (depth > records::kMaxJsonDepth) return whole_call_error(command, "recursion limit exceeded");
        for (const auto& child : *value) {
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
        }
    }
    return std::nullopt;
}

// No exception from the body may escape: in a spawned task it would skip the reply and leave the
// caller waiting.
CommandOutcome run_body(const CommandTable::Entry& entry, Context& context, const CommandCall& call) {
    try {
        Args args(entry.name, call.arguments, call.bytes_payload);
        if (entry.text_body) {
            auto text = entry.text_body(context, args);
            if (!text) return {false, redact_secrets(text.error().message())};
            return {true, std::move(*text)};
        }
        auto result = entry.body(context, args);
        // Every error text that leaves for the page passes redaction: a body
        // that quotes a driver or server message may carry a secret in it.
        if (!result) return {false, redact_secrets(result.error().message())};
        return {true, to_json_text(*result)};
    } catch (const std::exception& e) {
        return {false, redact_secrets(fmt::format("internal error in command {}: {}", entry.name, e.what()))};
    } catch (...) {
        // The thrown value is not a std::exception, so there is no message to quote and nothing to
        // redact.
        return {false, fmt::format("internal error in command {}", entry.name)};
    }
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, Context context, Runtime& runtime)
    : table_(std::move(table)), context_(std::move(context)), runtime_(runtime) {}

// Returns true once the name is found, even when the arguments are refused as too deep, because
// that call has been answered.
bool Dispatcher::invoke_handler(CommandCall&& call) {
    const auto* entry = table_->find(call.command);
    if (!entry) return false;
    // Bodies and argument readers walk their input recursively: nothing
    // deeper than the readers' own limit may reach them.
    if (!call.bytes_payload) {
        if (auto error = arguments_too_deep(entry->name, call.arguments)) {
            if (call.reply) call.reply({false, std::move(*error)});
            return true;
        }
    }
    if (entry->kind == CommandKind::Sync) {
        // The window label belongs to one call, so it is set on a copy; context_ is shared by all
        // calls and stays unchanged.
        Context ctx = context_;
        ctx.window = call.window;
        auto outcome = run_body(*entry, ctx, call);
        if (call.reply) call.reply(std::move(outcome));
        return true;
    }
    // The task owns the call and its context copy, but entry is a plain pointer into the table, so
    // the table must outlive spawned tasks. The lambda is mutable because it sets ctx.window and
    // run_body takes a non-const Context.
    runtime_.spawn([entry, ctx = context_, call = std::move(call)]() mutable {
        ctx.window = call.window;
        auto outcome = run_body(*entry, ctx, call);
        if (call.reply) call.reply(std::move(outcome));
    });
    return true;
}

void Dispatcher::invoke(CommandCall&& call) {
    // invoke_handler only consumes the call when it finds the name.
    std::string name = call.command;
    // Copied up front because the call, with its reply, is handed over as an rvalue.
    auto reply = call.reply;
    // False means the reply has not been called yet, so answering here keeps it to one answer per
    // call.
    if (!invoke_handler(std::move(call)) && reply) reply({false, command_not_found(name)});
}

// Ignores both the command's kind and call.reply: the outcome is only returned. It bypasses
// invoke_handler, so it repeats the depth check itself.
CommandOutcome Dispatcher::run_here(const CommandCall& call) {
    const auto* entry = table_->find(call.command);
    if (!entry) return {false, command_not_found(call.command)};
    if (!call.bytes_payload) {
        if (auto error = arguments_too_deep(entry->name, call.arguments)) return {false, std::move(*error)};
    }
    Context ctx = context_;
    ctx.window = call.window;
    return run_body(*entry, ctx, call);
}

CommandOutcome Dispatcher::invoke_blocking(std::string command, Json arguments) {
    // Held by shared_ptr because std::function needs a copyable callable and std::promise can only
    // be moved.
    auto promise = std::make_shared<std::promise<CommandOutcome>>();
    auto future = promise->get_future();
    CommandCall call;
    call.command = std::move(command);
    call.arguments = std::move(arguments);
    call.reply = [promise](CommandOutcome o) { promise->set_value(std::move(o)); };
    invoke(std::move(call));
    // Waits for the reply, which also comes for an unknown name or arguments nested too deeply.
    // For an asynchronous command this blocks until the runtime has run the task.
    return future.get();
}

}  // namespace korvu
