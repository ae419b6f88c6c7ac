/*
 * Decodes the scheduler's tick text with the generic record reader, while edges are tested by
 * hand, so an unusable edge gives none instead of a decode error.
 */
#include "app/records/pipeline_forms.hpp"

#include "app/records/json_text.hpp"

namespace korvu {

records::Decoded<std::vector<ScheduleEntry>> read_schedules_json(std::string_view text) {
    return records::decode_text<std::vector<ScheduleEntry>>(text);
}

std::optional<std::string> upstream_node_names(std::string_view node, const Json& edge) {
    if (!edge.is_object()) return std::nullopt;
    auto to = edge.find("to");
    // The type test must come before get_ref, which throws on a value that is not text.
    if (to == edge.end() || !to->is_string() || to->get_ref<const std::string&>() != node) return std::nullopt;
    auto from = edge.find("from");
    if (from == edge.end() || !from->is_string()) return std::nullopt;
    return from->get<std::string>();
}

}  // namespace korvu
