/*
 * Turns plain field values into small JSON objects or short texts, with no state kept between
 * calls. Keys are assigned in the order they must appear, since Json writes them in insertion
 * order, so moving an assignment changes the written record. The text helpers bound or escape
 * their input, so their output is meant for display or comparison.
 */
#include "app/util/json_builders.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {

Json unity_column_json(std::string_view name, std::string_view type_text, std::string_view type_name,
                       std::int64_t position, bool nullable, const std::optional<std::string>& comment) {
    Json type_json = Json::object();
    type_json["name"] = name;
    type_json["type"] = type_text;
    type_json["nullable"] = nullable;
    type_json["metadata"] = Json::object();
    Json j = Json::object();
    j["name"] = name;
    j["type_text"] = type_text;
    j["type_name"] = type_name;
    // The inner object goes in as text, not as a nested object. A non-null bigint column id gives
    // the string {"name":"id","type":"bigint","nullable":false,"metadata":{}}, whose quotes are
    // escaped again when the outer object is written.
    j["type_json"] = to_json_text(type_json);
    j["position"] = position;
    j["nullable"] = nullable;
    j["comment"] = comment.value_or("");
    return j;
}

Json biglake_schema_field_json(std::string_view name, std::string_view type_text, bool nullable,
                               const std::optional<std::string>& comment) {
    Json j = Json::object();
    j["name"] = name;
    j["type"] = type_text;
    j["mode"] = nullable ? "NULLABLE" : "REQUIRED";
    j["description"] = comment.value_or("");
    return j;
}

Json schema_graph_column_json(std::string_view name, std::string_view data_type, bool nullable) {
    Json j = Json::object();
    j["name"] = name;
    j["data_type"] = data_type;
    j["nullable"] = nullable;
    return j;
}

Json pipeline_edge_json(std::string_view from, std::string_view to) {
    Json j = Json::object();
    j["from"] = from;
    j["to"] = to;
    return j;
}

std::string column_lineage_edge_key(std::string_view dataset_id, std::string_view column_name,
                                    std::string_view edge_kind, const std::optional<std::string>& upstream_dataset_id,
                                    const std::optional<std::string>& upstream_column,
                                    const std::optional<std::string>& transform_kind) {
    std::string key;
    // The separator test relies on the first field leaving key non-empty, which holds because even
    // an empty text writes "0:". Fields ds, c and direct with no upstream give
    // 2:ds|1:c|6:direct|0:|0:|0:.
    auto add = [&](std::string_view part) {
        if (!key.empty()) key += '|';
        key += fmt::format("{}:{}", part.size(), part);
    };
    add(dataset_id);
    add(column_name);
    add(edge_kind);
    add(upstream_dataset_id.value_or(""));
    add(upstream_column.value_or(""));
    add(transform_kind.value_or(""));
    return key;
}

std::string heavy_hitter_pair_text(std::string_view value_preview, std::uint64_t count) {
    std::string escaped;
    for (char c : value_preview) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '"') escaped += "\\\"";
        else escaped += c;
    }
    return fmt::format("\"{}\":{}", escaped, count);
}

std::string sample_cell_preview(const Json& cell) {
    std::string text;
    try {
        text = to_json_text(cell);
    } catch (...) {
        return "null";
    }
    if (text.size() <= 48) return text;
    // The ellipsis is three bytes in UTF-8, so a cut preview can reach 50 bytes and is no longer
    // parseable JSON.
    return std::string(take_bytes_on_boundary(text, 47)) + "\u2026";
}

Json scored_record_json(std::string_view key, Json record, float score) {
    Json j = Json::object();
    // The score is assigned afterwards, so key must not itself be "score" or the record would be
    // replaced.
    j[std::string(key)] = std::move(record);
    // The shortest text of the 32-bit value, so 0.1f is written 0.1, not 0.10000000149011612.
    j["score"] = std::isfinite(score) ? Json(std::stod(fmt::format("{}", score))) : Json(nullptr);
    return j;
}

}  // namespace korvu
