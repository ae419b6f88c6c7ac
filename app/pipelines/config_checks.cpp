/*
 * Checks the nodes of a pipeline spec before it is used, separating errors from warnings.
 * parse_pipeline_config visits the nodes in order and returns at the first hard error, dropping
 * the warnings gathered so far; only a spec without errors returns its warnings. Settings are read
 * through small helpers that trim the text, and lower its case where it is compared with fixed
 * names, so " SQL " and "sql" mean the same kind.
 */
#include "app/pipelines/config_checks.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {
namespace {

// A node's text setting, trimmed; nothing when absent or not a string.
std::optional<std::string> text_of(const Json& node, std::string_view key) {
    if (!node.is_object()) return std::nullopt;
    auto it = node.find(key);
    if (it == node.end() || !it->is_string()) return std::nullopt;
    return std::string(trim_unicode_ws(it->get_ref<const std::string&>()));
}

// Merges absent, non-string and blank settings into an empty string, for callers that need not
// tell them apart.
std::string lowered_or_empty(const Json& node, std::string_view key) {
    auto t = text_of(node, key);
    return t ? unicode_lower(*t) : std::string();
}

bool present(const std::optional<std::string>& t) { return t && !t->empty(); }

// Expects lower-case input, since the schemes are compared exactly.
bool is_object_store_uri(std::string_view lowered) {
    for (std::string_view scheme : {"s3://", "gs://", "abfs://", "abfss://"})
        if (lowered.starts_with(scheme)) return true;
    return false;
}

}  // namespace

Result<std::vector<std::string>> parse_pipeline_config(const Json& spec) {
    // For a spec that is no object the iterator is only a placeholder; the test below checks
    // is_object first and so does not look at it.
    auto nodes = spec.is_object() ? spec.find("nodes") : spec.end();
    if (!spec.is_object() || nodes == spec.end() || !nodes->is_array()) return fail("pipeline config missing nodes[]");

    std::vector<std::string> warnings;
    for (std::size_t index = 0; index < nodes->size(); ++index) {
        const Json& node = (*nodes)[index];
        // A missing, non-string or blank id is reported as "unknown". Several nodes can share that
        // name, and the messages that include the zero-based index still tell them apart.
        std::string id = text_of(node, "id").value_or("");
        if (id.empty()) id = "unknown";
        // The default "sql" applies only when kind is absent or not a string. A kind without a
        // rule below passes with just the output checks.
        const std::string kind = text_of(node, "kind") ? lowered_or_empty(node, "kind") : std::string("sql");

        if (kind == "sql" && !present(text_of(node, "sql")))
            return fail(fmt::format("node {} (index {}) kind=sql requires non-empty sql", id, index));
        if (kind == "python") {
            auto body = text_of(node, "python");
            if (!present(body))
                return fail(fmt::format("node {} (index {}) kind=python requires non-empty python field", id, index));
            // A plain substring search, so "results" or a mention in a comment also counts as a
            // match. Its outcome only adds a warning and does not stop the check.
            if (body->find("result") == std::string::npos)
                warnings.push_back(fmt::format("node {}: python body does not appear to assign `result` — the "
                                               "compiled script will fail to register the output as a temp view",
                                               id));
            if (body->find("spark.stop()") != std::string::npos)
                warnings.push_back(fmt::format("node {}: python body calls spark.stop() which will terminate the "
                                               "session for all downstream steps — remove it",
                                               id));
        }

        const std::string output_kind = lowered_or_empty(node, "output_kind");
        // Keeps its original case; a lowered copy is made only to compare the scheme.
        const std::string sink_uri = text_of(node, "sink_uri").value_or("");
        const std::string table_format = lowered_or_empty(node, "table_format");
        if (output_kind == "curated_table" && sink_uri.empty())
            return fail(fmt::format("node {} output_kind=curated_table requires sink_uri", id));
        // An empty table_format means that none was given and is accepted without further checks.
        if (!table_format.empty() && table_format != "raw" && table_format != "delta" && table_format != "native" &&
            table_format != "iceberg")
            return fail(fmt::format(
                "node {} uses unsupported table_format '{}' (supported: iceberg, delta, raw, native)", id,
                table_format));
        if (table_format == "iceberg") {
            if (sink_uri.empty()) return fail(fmt::format("node {} table_format=iceberg requires sink_uri", id));
            // abfss:// is accepted although the message names three schemes.
            if (!is_object_store_uri(unicode_lower(sink_uri)))
                return fail(
                    fmt::format("node {} iceberg sink_uri must be object-store URI (s3://, gs://, abfs://)", id));
            // Reached only with a valid object-store sink, so this warning does not stand in for
            // an error about the URI.
            if (output_kind != "curated_table")
                warnings.push_back(
                    fmt::format("node {} uses iceberg format without output_kind=curated_table; writes may be ignored",
                                id));
        }

        // Either setting is enough, and a blank one counts as missing. Unlike kind=sql, a template
        // id can take the place of the query.
        if (kind == "scd" && !present(text_of(node, "scd_template_id")) && !present(text_of(node, "sql")))
            return fail(fmt::format("node {} kind=scd requires either scd_template_id or sql", id));
    }
    return warnings;
}

}  // namespace korvu
