/*
 * Turns a JSON list of schema drifts into a prompt and returns the model's Markdown guide. The
 * list is decoded, counted and rendered one line per drift before the single narrative call.
 * Unreadable input and an empty list both return before the model is reached.
 */
#include "app/llm/drift_guide.hpp"

#include <fmt/format.h>

#include "app/llm/prose.hpp"
#include "app/records/drift_forms.hpp"
#include "app/records/json_text.hpp"

namespace korvu::llm {

const std::string_view kDriftSystemPrompt =
    "You are a data engineering assistant specialising in schema evolution and safe database migrations. Given a list "
    "of schema drifts detected in a data source, you produce a concise, actionable remediation guide in markdown. For "
    "breaking changes (dropped columns, type changes, dropped tables) propose the safest migration path. For renames, "
    "confirm or deny the heuristic rename candidate. For additive changes, mark them as safe. Keep the guide under 400 "
    "words. Use markdown headers and bullet lists.";

const std::string_view kNoDriftText = "No drifts detected \u2014 schema is consistent with the last snapshot.";

Result<std::string> suggest_drift_remediation(LlmState& state, const LlmConfig& config, std::string_view profile_key,
                                              std::string_view drifts_json, const KnowledgeBase* kb) {
    auto drifts = records::decode_text<std::vector<ColumnDrift>>(drifts_json);
    if (!drifts) return fail(drifts.error());
    // An empty list is a success with fixed text, so it costs no model call.
    if (drifts->empty()) return std::string(kNoDriftText);
    std::size_t breaking = 0;
    std::string lines;
    for (const auto& d : *drifts) {
        // Whatever is_breaking_drift does not accept is reported as additive: five drifts with two
        // breaking give counts of 2 and 3. Both numbers come from the same list, so the
        // subtraction below cannot go under zero.
        if (is_breaking_drift(d.kind)) ++breaking;
        if (!lines.empty()) lines += '\n';
        lines += format_drift_line(d.kind, d.table, d.column, d.old_type, d.new_type, d.suggestion);
    }
    std::string message = fmt::format(
        "\nProfile: `{}`\n\nBreaking changes: {}\nAdditive changes: {}\n\nDetected drifts:\n{}\n\nProduce a remediation "
        "guide.",
        profile_key, breaking, drifts->size() - breaking, lines);
    // The message is moved into the call because it is not needed afterwards.
    return narrative_generate(state, config, std::string(kDriftSystemPrompt), {{"user", std::move(message)}}, kb);
}

}  // namespace korvu::llm
