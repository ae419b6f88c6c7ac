// Pipeline draft grounding, schema table filter, context defaults, sink key.
#include "app/llm/pipeline_grounding.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/memory/schema/core_schema.hpp"
#include "app/util/prompt_lines.hpp"
#include "common/text.hpp"

namespace korvu::llm {

namespace {

// What a run target's kind means for the prompt. `dialect` views a string literal, so copies of
// this struct need no owner.
struct KindTraits {
    std::string_view dialect;
    bool python;
};

// A kind not listed, local ones included, gets the cautious answer: ANSI SQL and no Python nodes.
KindTraits traits_of(std::string_view kind) {
    if (kind == "aws_glue" || kind == "aws_emr_serverless" || kind == "gcp_dataproc") return {"Spark SQL", true};
    if (kind == "gcp_bigquery") return {"BigQuery Standard SQL", false};
    return {"ANSI SQL", false};
}

// Local kinds yield to any other target when the primary one is chosen.
bool is_local_kind(std::string_view kind) { return kind == schema::kLocalEngineTargetKind || kind == "local_stub"; }

//! The trimmed text of a string member, when it is not blank.
std::optional<std::string> trimmed_text(const Json& spec, const char* key) {
    // Array elements are passed in too and may be of any JSON type, hence the object test.
    if (!spec.is_object()) return std::nullopt;
    auto it = spec.find(key);
    if (it == spec.end() || !it->is_string()) return std::nullopt;
    std::string t(trim_unicode_ws(it->get_ref<const std::string&>()));
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

// Writes one section per kind of context, joined by a blank line, and skips those with nothing to
// say. With no section at all the result is an empty string, which both callers use to pick their
// prompt without grounding.
std::string build_pipeline_grounding(const PipelineDraftContext& c, std::string_view pruned_schema) {
    std::vector<std::string> sections;
    if (!c.run_targets.empty()) {
        std::vector<std::string> lines;
        for (const auto& t : c.run_targets) lines.push_back(format_run_target_dialect_line(t.name, t.kind));
        const PipelineDraftRunTarget* primary = &c.run_targets.front();
        // The first non-local target wins, wherever it stands: local_stub followed by gcp_bigquery
        // makes BigQuery primary. If all are local, the first one stays.
        for (const auto& t : c.run_targets)
            if (!is_local_kind(t.kind)) {
                primary = &t;
                break;
            }
        const KindTraits tr = traits_of(primary->kind);
        sections.push_back(fmt::format(
            "Available run targets:\n{}\nPrimary target: {} ({}) \u2192 write {} syntax. {}", fmt::join(lines, "\n"),
            primary->name, primary->kind, tr.dialect,
            tr.python ? "Python nodes are supported on this target."
                      : "Python nodes are NOT supported on this target \u2014 use sql kind only."));
    } else if (c.engine_kind && !c.engine_kind->empty()) {
        // The engine is named only when there are no run targets, whose own kinds would otherwise
        // set the dialect.
        sections.push_back(fmt::format("Engine: {}", *c.engine_kind));
    }
    if (!pruned_schema.empty())
        sections.push_back(
            fmt::format("Connected schema (pruned for this goal \u2014 use ONLY these names):\n{}", pruned_schema));
    if (!c.datasets.empty()) {
        std::vector<std::string> lines;
        for (const auto& d : c.datasets)
            lines.push_back(format_catalog_dataset_line(d.name, d.dataset_id, d.layer, d.sink_uri, d.table_format,
                                                        d.engine_table_binding));
        sections.push_back(fmt::format(
            "Registered catalog datasets (cite dataset_id in target_dataset_id / sink_uri when landing results):\n{}",
            fmt::join(lines, "\n")));
    }
    if (!c.sinks.empty()) {
        std::vector<std::string> lines;
        for (const auto& s : c.sinks) lines.push_back(format_sink_profile_line(s.id, s.kind, s.note, s.uri_prefix));
        sections.push_back(fmt::format("Sink profiles:\n{}", fmt::join(lines, "\n")));
    }
    std::vector<std::string> blocks;
    for (const auto& t : c.sample_rows) {
        if (t.rows.empty()) continue;
        // At most five rows per table; the minimum keeps the end iterator inside a shorter list,
        // so two rows give two.
        const std::vector<std::string> top(t.rows.begin(), t.rows.begin() + std::min<std::size_t>(5, t.rows.size()));
        blocks.push_back(fmt::format("{}:\n  {}\n  {}", t.table, fmt::join(t.columns, " | "), fmt::join(top, "\n  ")));
    }
    if (!blocks.empty())
        sections.push_back(fmt::format("Sample rows (top of each table \u2014 for value formats, not row counts):\n{}",
                                       fmt::join(blocks, "\n")));
    return fmt::format("{}", fmt::join(sections, "\n\n"));
}

// Narrows the schema to the wanted tables. No names means no filter, and text without a readable
// "tables" array is returned unchanged, so a failure here never loses the schema.
std::string filter_schema_tables(std::string_view schema_json, const std::set<std::string>& lowered_names) {
    if (lowered_names.empty()) return std::string(schema_json);
    auto parsed = parse_outside_json(schema_json);
    if (!parsed || !parsed->is_object()) return std::string(schema_json);
    auto it = parsed->find("tables");
    if (it == parsed->end() || !it->is_array()) return std::string(schema_json);
    Json kept = Json::array();
    for (const auto& t : *it) {
        if (!t.is_object()) continue;
        auto name = t.find("name");
        if (name == t.end() || !name->is_string()) continue;
        // The stored name is lowered only for the comparison; with "orders" wanted, "Orders" is
        // kept in its own spelling. If nothing matches, the array ends up empty.
        if (lowered_names.contains(ascii_lower(name->get_ref<const std::string&>()))) kept.push_back(t);
    }
    *it = std::move(kept);
    // Only the table array was replaced, so the schema's other members survive.
    return to_json_text(*parsed);
}

// Builds entries from the plain name lists, but only where the detailed list is empty; the two are
// never merged. A dataset's bare name serves as its id as well.
PipelineDraftContext fill_pipeline_draft_defaults(PipelineDraftContext c) {
    if (c.datasets.empty())
        for (const auto& n : c.available_datasets) c.datasets.push_back({n, n, "", "", std::nullopt, std::nullopt});
    if (c.sinks.empty())
        for (const auto& n : c.sink_profiles) c.sinks.push_back({n, "legacy", std::nullopt, std::nullopt});
    return c;
}

// Describes where a spec writes: target "sales" with no layer and node sinks b, a, b gives
// "sales|curated|a|b". A spec with none of these gives "_none|curated|_no_sink".
std::string pipeline_sink_key(const Json& spec) {
    const std::string target = trimmed_text(spec, "target_dataset_id").value_or("_none");
    const std::string layer = trimmed_text(spec, "target_layer").value_or("curated");
    std::vector<std::string> sinks;
    if (spec.is_object())
        if (auto nodes = spec.find("nodes"); nodes != spec.end() && nodes->is_array())
            for (const auto& n : *nodes)
                if (auto uri = trimmed_text(n, "sink_uri")) sinks.push_back(*uri);
    // `std::unique` drops only neighbouring duplicates, so the sort has to come first. It also
    // makes the key independent of node order.
    std::sort(sinks.begin(), sinks.end());
    sinks.erase(std::unique(sinks.begin(), sinks.end()), sinks.end());
    return fmt::format("{}|{}|{}", target, layer, sinks.empty() ? std::string("_no_sink") : fmt::format("{}", fmt::join(sinks, "|")));
}

}  // namespace korvu::llm
