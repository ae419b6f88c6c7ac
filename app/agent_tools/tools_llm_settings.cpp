// The workspace's LLM adapter and accuracy mode. A change is written only when
// the step's arguments say approved and a person approved the step at the
// gate; a model's own "approved" alone leaves the tools proposal-only.
#include "app/agent_tools/tool_frame.hpp"
#include "app/llm/tool_text.hpp"
#include "app/memory/llm/settings.hpp"
#include "app/memory/workspaces/workspaces.hpp"

namespace korvu::tools {
namespace {

// The one shape in which settings leave these tools, for reads, proposals and writes alike. The
// row keeps offline as a number; any non-zero value is reported as true.
Json settings_json(const WorkspaceLlmSettingsRow& row) {
    Json out = Json::object();
    out["adapter_id"] = row.adapter_id;
    out["accuracy_mode"] = row.accuracy_mode;
    out["offline"] = row.offline != 0;
    return out;
}

// The gate for both writing tools. A call with approved=true but no person's approval gives false,
// and so does a person's approval without the argument.
bool write_approved(const ToolCall& call) {
    auto it = call.input.is_object() ? call.input.find("approved") : call.input.end();
    // The value must be a JSON boolean: the string "true" or the number 1 does not count. The type
    // test also has to precede get<bool>(), which throws on other types.
    const bool asked = call.input.is_object() && it != call.input.end() && it->is_boolean() && it->get<bool>();
    return asked && call.approved_by_person;
}

// Returns the workspace id together with its row, so that a writer stores to the same workspace it
// read from, even if the active one changes in between.
Result<std::pair<std::string, WorkspaceLlmSettingsRow>> current_settings(const ToolCall& call) {
    auto workspace = get_active_workspace_id(*call.kb);
    if (!workspace) return fail(error_to_string(workspace.error().message()));
    auto row = get_workspace_llm_settings(*call.kb, *workspace);
    if (!row) return fail(error_to_string(row.error().message()));
    return std::pair{*workspace, *row};
}

Result<ToolOutput> workspace_settings(const ToolCall& call) {
    auto [workspace, row] = KORVU_TRY(current_settings(call));
    Json summary = Json::object();
    summary["adapter_id"] = row.adapter_id;
    summary["accuracy_mode"] = row.accuracy_mode;
    return tool_output(settings_json(row), call.tool_name, std::move(summary), 0.95, "Workspace LLM settings from KB");
}

Result<ToolOutput> select_adapter(const ToolCall& call) {
    auto adapter = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "adapter_id"));
    auto [workspace, row] = KORVU_TRY(current_settings(call));
    Json out = Json::object();
    out["ok"] = true;
    // An unapproved call leaves through this branch before the upsert. Its settings still show the
    // current adapter_id, with the requested one beside it as would_set_adapter_id, and ok stays
    // true because a proposal is a normal outcome.
    if (!write_approved(call)) {
        Json settings = settings_json(row);
        settings["would_set_adapter_id"] = adapter;
        out["proposal"] = true;
        out["settings"] = std::move(settings);
        return tool_output(out, call.tool_name, Json{{"proposal", true}}, 0.55,
                           "Proposal-only adapter selection (no KB writes unless approved=true)");
    }
    // The upsert takes the whole set of settings, so the accuracy mode and offline flag just read
    // are passed back. Leaving them out or using defaults would change them along with the
    // adapter.
    if (auto w = upsert_workspace_llm_settings(*call.kb, workspace, adapter, row.accuracy_mode, row.offline != 0); !w)
        return fail(error_to_string(w.error().message()));
    // Reads the row again so the reply reports what is stored, not what was asked for.
    auto after = get_workspace_llm_settings(*call.kb, workspace);
    if (!after) return fail(error_to_string(after.error().message()));
    out["proposal"] = false;
    out["settings"] = settings_json(*after);
    Json summary = Json::object();
    summary["proposal"] = false;
    summary["adapter_id"] = after->adapter_id;
    return tool_output(out, call.tool_name, std::move(summary), 0.85, "Persisted workspace adapter pin (approved path)");
}

Result<ToolOutput> set_accuracy_mode(const ToolCall& call) {
    auto mode = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "accuracy_mode"));
    // Built once from the requested mode, because both the proposal and the persisted reply carry
    // it as tier_note.
    const std::string note = accuracy_mode_note(mode);
    auto [workspace, row] = KORVU_TRY(current_settings(call));
    Json out = Json::object();
    out["ok"] = true;
    // Works as in select_adapter: accuracy_mode keeps the current value and
    // would_set_accuracy_mode shows the requested one.
    if (!write_approved(call)) {
        Json settings = settings_json(row);
        settings["would_set_accuracy_mode"] = mode;
        out["proposal"] = true;
        out["tier_note"] = note;
        out["settings"] = std::move(settings);
        return tool_output(out, call.tool_name, Json{{"proposal", true}}, 0.55,
                           "Proposal-only accuracy mode change (no KB writes unless approved=true)");
    }
    // The mirror of the adapter write: here adapter_id and offline are carried over from the row
    // and only the mode is new.
    if (auto w = upsert_workspace_llm_settings(*call.kb, workspace, row.adapter_id, mode, row.offline != 0); !w)
        return fail(error_to_string(w.error().message()));
    auto after = get_workspace_llm_settings(*call.kb, workspace);
    if (!after) return fail(error_to_string(after.error().message()));
    out["proposal"] = false;
    out["tier_note"] = note;
    out["settings"] = settings_json(*after);
    Json summary = Json::object();
    summary["proposal"] = false;
    summary["accuracy_mode"] = after->accuracy_mode;
    return tool_output(out, call.tool_name, std::move(summary), 0.85,
                       "Persisted workspace accuracy mode with explicit tier note (approved path)");
}

}  // namespace

// The first name only reads; the other two can write, and each goes through write_approved before
// doing so.
void add_llm_settings_tools(std::function<void(std::string, ToolArm)> add) {
    add("llm.workspace_settings", workspace_settings);
    add("llm.select_adapter", select_adapter);
    add("llm.set_accuracy_mode", set_accuracy_mode);
}

}  // namespace korvu::tools
