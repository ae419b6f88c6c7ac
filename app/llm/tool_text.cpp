/*
 * Small text helpers around SQL and schemas: a note for an accuracy mode, a row limit for a query,
 * a column count and a dataset id made from a name. They keep no state and report no errors;
 * unusable input gives a fallback value. The limit helper carries the most logic: it looks for a
 * LIMIT in the parse tree, or in the text when there is no single tree, and cleans the statement's
 * end before appending one.
 */
#include "app/llm/tool_text.hpp"

#include <fmt/format.h>

#include "common/json.hpp"
#include "query_engine/sql/lexer.hpp"
#include "query_engine/sql/parser.hpp"

namespace korvu {
namespace {

// Whether the statement's own (outermost) query node carries a LIMIT: one in a
// subquery, a CTE or a literal bounds nothing.
bool has_top_level_limit(const nlohmann::json& statement) {
    auto node = statement.find("node");
    if (node == statement.end() || !node->is_object()) return false;
    auto modifiers = node->find("modifiers");
    if (modifiers == node->end() || !modifiers->is_array()) return false;
    for (const auto& m : *modifiers)
        if (m.is_object() && m.value("type", "") == "LIMIT_MODIFIER") return true;
    return false;
}

// The statement without its trailing semicolons and the comments after its
// last code: a LIMIT appended after a "--" comment would be part of it.
std::string_view strip_statement_end(std::string_view body) {
    for (;;) {
        while (body.ends_with(';')) body.remove_suffix(1);
        // Start of the run of comments that ends the text, or npos while code comes last.
        std::size_t tail_comment = std::string_view::npos;
        sql::for_each_sql_span(body, [&](const sql::Span& span) {
            if (span.kind == sql::SpanKind::Comment) {
                // Keeps the first comment of a run, so one cut removes them all.
                if (tail_comment == std::string_view::npos)
                    tail_comment = static_cast<std::size_t>(span.text.data() - body.data());
            } else if (!trim_unicode_ws(span.text).empty()) {
                // Code after a comment cancels the candidate: in "SELECT 1 -- a", a line feed and
                // "FROM t", nothing is cut.
                tail_comment = std::string_view::npos;
            }
        });
        if (tail_comment == std::string_view::npos) return body;
        // A cut can expose another semicolon, hence the loop: "SELECT 1; -- done" becomes "SELECT
        // 1;" and then "SELECT 1". Each further round works on a shorter text, so it ends.
        body = trim_unicode_ws(body.substr(0, tail_comment));
    }
}

}  // namespace

std::string accuracy_mode_note(std::string_view mode) {
    const std::string m = ascii_lower(trim_unicode_ws(mode));
    if (m == "low" || m == "fast") return "fast/low: lowest latency; higher hallucination risk for complex grounding";
    if (m == "max" || m == "high" || m == "accurate")
        return "max/high: slowest; best-effort higher grounding (not a guarantee against silent schema drift)";
    if (m == "normal" || m == "balanced") return "balanced/normal: default compromise between latency and grounding";
    return "custom/unknown: verify adapter capabilities; treat outputs as provisional until validated";
}

// An existing LIMIT stays whatever its size: with limit 100, "SELECT * FROM t LIMIT 5000" comes
// back as it is.
std::string ensure_sql_limit(std::string_view sql, std::uint64_t limit) {
    const std::string_view trimmed = trim_unicode_ws(sql);
    bool limited;
    if (auto parsed = sql::parse_sql(trimmed); parsed && parsed->statements.size() == 1) {
        limited = has_top_level_limit(parsed->statements.front());
    } else {
        limited = unicode_lower(trimmed).find(" limit ") != std::string::npos;
    }
    if (limited) return std::string(trimmed);
    return fmt::format("{} LIMIT {}", strip_statement_end(trimmed), limit);
}

std::uint64_t schema_column_count(std::string_view schema_json) {
    auto doc = parse_outside_json(schema_json);
    if (!doc || !doc->is_object()) return 0;
    auto tables = doc->find("tables");
    if (tables == doc->end() || !tables->is_array()) return 0;
    std::uint64_t sum = 0;
    for (const auto& table : *tables) {
        if (!table.is_object()) continue;
        auto columns = table.find("columns");
        if (columns != table.end() && columns->is_array()) sum += columns->size();
    }
    // Zero is kept for text without a readable "tables" array; {"tables":[]} gives 1.
    return sum < 1 ? 1 : sum;
}

// "Sales 2024!" becomes "ds_sales_2024". A name without ASCII letters or digits gives the bare
// "ds_", and "a-b" and "a b" share "ds_a_b", so ids are not unique per name.
std::string dataset_id_from_name(std::string_view name) {
    std::string id = "ds_";
    bool in_run = false;
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // One character at a time: a multi-byte character is one "other".
        std::size_t len = 1;
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum) {
            id += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            in_run = false;
        } else {
            if (!in_run) id += '_';
            in_run = true;
        }
        // The clamp stops at the end when the last multi-byte character is cut short.
        i += std::min(len, name.size() - i);
    }
    while (id.size() > 3 && id.back() == '_') id.pop_back();
    return id;
}

}  // namespace korvu
