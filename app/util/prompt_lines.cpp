/*
 * Builds single lines of text from record fields for prompts and labels. Optional parts bring
 * their own leading punctuation, so leaving one out leaves no stray separator. The lines carry no
 * trailing newline, and field texts are inserted as they are, without escaping.
 */
#include "app/util/prompt_lines.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {

std::string format_run_target_dialect_line(std::string_view name, std::string_view kind) {
    // These defaults serve any kind not named below, so an unknown kind is described as ANSI SQL
    // without Python. BigQuery changes the dialect but keeps the Python default.
    std::string_view dialect = "ANSI SQL", python = "Python nodes: NOT SUPPORTED";
    if (kind == "aws_emr_serverless" || kind == "aws_glue" || kind == "gcp_dataproc") {
        dialect = "Spark SQL";
        python = "Python nodes: supported";
    } else if (kind == "gcp_bigquery") {
        dialect = "BigQuery Standard SQL";
    }
    return fmt::format("- {} ({}) \u2192 SQL dialect: {}; {}", name, kind, dialect, python);
}

std::string format_catalog_dataset_line(std::string_view name, std::string_view dataset_id, std::string_view layer,
                                        std::string_view sink_uri, const std::optional<std::string>& table_format,
                                        const std::optional<std::string>& engine_table_binding) {
    // Name and id are always written; the rest appear only when non-empty, and a present but empty
    // optional counts as absent. Layer silver and format delta alone give "- orders (id=d1),
    // layer=silver, format=delta".
    std::string out = fmt::format("- {} (id={})", name, dataset_id);
    if (!layer.empty()) out += fmt::format(", layer={}", layer);
    if (!sink_uri.empty()) out += fmt::format(", sink={}", sink_uri);
    if (table_format && !table_format->empty()) out += fmt::format(", format={}", *table_format);
    if (engine_table_binding && !engine_table_binding->empty())
        out += fmt::format(", physical={}", *engine_table_binding);
    return out;
}

std::string format_sink_profile_line(std::string_view id, std::string_view kind,
                                     const std::optional<std::string>& note,
                                     const std::optional<std::string>& uri_prefix) {
    std::string out = fmt::format("- {} ({})", id, kind);
    const bool has_prefix = uri_prefix && !uri_prefix->empty();
    const bool has_note = note && !note->empty();
    // Both parts are tested first, since either single test would also hold then and drop the
    // other part. The prefix goes in brackets, the note after a dash.
    if (has_prefix && has_note) out += fmt::format(" [{}] \u2014 {}", *uri_prefix, *note);
    else if (has_prefix) out += fmt::format(" [{}]", *uri_prefix);
    else if (has_note) out += fmt::format(" \u2014 {}", *note);
    return out;
}

std::string format_drift_line(SchemaDriftKind kind, std::string_view table, std::string_view column,
                              const std::optional<std::string>& old_type, const std::optional<std::string>& new_type,
                              const std::optional<std::string>& suggestion) {
    std::string_view name;
    // There is no default case: a new SchemaDriftKind needs its own case here, or its line would
    // show empty brackets.
    switch (kind) {
        case SchemaDriftKind::AddedColumn: name = "addedcolumn"; break;
        case SchemaDriftKind::DroppedColumn: name = "droppedcolumn"; break;
        case SchemaDriftKind::TypeChanged: name = "typechanged"; break;
        case SchemaDriftKind::AddedTable: name = "addedtable"; break;
        case SchemaDriftKind::DroppedTable: name = "droppedtable"; break;
    }
    // The column text, not the kind, decides the wording: "*" stands for the whole table.
    std::string place = column == "*" ? fmt::format("table `{}`", table) : fmt::format("column `{}.{}`", table, column);
    std::string change;
    // Types from int to bigint give "(int → bigint)"; only a new one gives "(now bigint)", only an
    // old one "(was int)". Unlike the lines above, presence alone counts here, so an empty type is
    // still printed.
    if (old_type && new_type) change = fmt::format(" ({} \u2192 {})", *old_type, *new_type);
    else if (new_type) change = fmt::format(" (now {})", *new_type);
    else if (old_type) change = fmt::format(" (was {})", *old_type);
    std::string hint = suggestion ? fmt::format(" \u2014 heuristic: {}", *suggestion) : std::string();
    return fmt::format("- [{}] {}{}{}", name, place, change, hint);
}

std::string short_id_label(std::string_view id) {
    if (id.size() <= 12) return std::string(id);
    // A 13-byte ASCII id keeps its first 10 characters and gains the ellipsis: abcdefghijklm
    // becomes abcdefghij….
    return std::string(take_bytes_on_boundary(id, 10)) + "\u2026";
}

}  // namespace korvu
