/*
 * Holds the fixed texts of the reasoning loop and the comparison of SQL answers. A validator code
 * is turned into a RepairClass, whose instruction, with an optional hint, becomes the prompt for
 * the next attempt. Separately, extract_eval_sql takes the SQL out of an answer and
 * eval_sql_matches compares SQL texts after normalizing both. The functions keep no state; the
 * name lookups index arrays by enum value.
 */
#include "app/reasoning/reasoning.hpp"

#include <array>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {
namespace {

struct ClassInfo {
    std::string_view name;
    std::string_view instruction;
};

// Entries stand in the order of RepairClass, which is cast to the index. A new class needs its
// entry at the same position, or names and instructions shift.
constexpr std::array<ClassInfo, 10> kClasses = {{
    {"empty_sql", "Your previous response contained no fenced ```sql block. Return exactly one executable SQL block."},
    {"unsafe_write_query",
     "Only read-only SELECT statements are allowed. Remove any DDL/DML and rewrite as an analytics query."},
    {"query_too_large",
     "Your SQL was too long. Simplify the query \u2014 shorter CTEs, fewer columns, a LIMIT clause."},
    {"mongodb_subset_violation",
     "This engine is MongoDB. Only use SELECT ... FROM collection [WHERE field = literal] [LIMIT n]. No JOIN and no "
     "GROUP BY."},
    {"sql_parse_error",
     "Your previous SQL failed to parse. Return a syntactically valid query for the engine declared in the schema."},
    {"unknown_table_reference",
     "You referenced a table that is not in the schema. Use ONLY tables present in `tables[].name` in the schema "
     "JSON."},
    {"unknown_column_reference",
     "You referenced a column that does not exist on the referenced table. Use ONLY columns listed in the schema "
     "JSON for each table."},
    {"critic_revise",
     "A reviewer flagged problems with your last answer; revise the SQL to address every reason listed below."},
    {"dry_run_failure",
     "Engine dry-run rejected your SQL. Fix the issue reported by the engine and return a revised SELECT."},
    {"unclassified", "Your previous SQL failed validation. Return a corrected SELECT that addresses the hint."},
}};

}  // namespace

std::string_view repair_class_name(RepairClass c) { return kClasses[static_cast<std::size_t>(c)].name; }
std::string_view repair_instruction(RepairClass c) { return kClasses[static_cast<std::size_t>(c)].instruction; }

RepairClass parse_validator_failure_class(const std::optional<std::string>& code) {
    if (code) {
        // The bound stops at index 6, so "critic_revise" or "dry_run_failure" given as a code
        // yields Unclassified although the table lists it.
        for (std::size_t i = 0; i <= static_cast<std::size_t>(RepairClass::UnknownColumnReference); ++i)
            if (kClasses[i].name == *code) return static_cast<RepairClass>(i);
    }
    return RepairClass::Unclassified;
}

std::string format_validator_feedback(RepairClass c, const std::optional<std::string>& detail) {
    if (detail && !detail->empty()) return fmt::format("{}\nValidator hint: {}", repair_instruction(c), *detail);
    return std::string(repair_instruction(c));
}

std::string_view reasoning_outcome_name(ReasoningOutcome o) {
    // Same order as ReasoningOutcome, for the same reason: the value is the index.
    constexpr std::array<std::string_view, 6> names = {"success",          "validator_rejected", "critic_rejected",
                                                       "dry_run_rejected", "exhausted",          "terminal"};
    return names[static_cast<std::size_t>(o)];
}

// Prefers the first closed sql block. Without one, it drops the fence lines and keeps the rest, so
// an unclosed "```sql" line followed by "SELECT 1" still gives "SELECT 1".
std::string extract_eval_sql(std::string_view answer) {
    auto open = answer.find("```sql");
    if (open != std::string_view::npos) {
        // 6 is the length of the opening "```sql".
        auto rest = answer.substr(open + 6);
        auto close = rest.find("```");
        if (close != std::string_view::npos) return std::string(trim_unicode_ws(rest.substr(0, close)));
    }
    std::string joined;
    bool first = true;
    std::size_t start = 0;
    // `<=` allows start to equal the size, after a final newline or for an empty answer; substr
    // then gives an empty line and the search finds no newline, which ends the loop.
    while (start <= answer.size()) {
        auto nl = answer.find('\n', start);
        auto line = answer.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!trim_unicode_ws(line).starts_with("```")) {
            if (!first) joined += '\n';
            joined += line;
            first = false;
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return std::string(trim_unicode_ws(joined));
}

// Lowering covers the whole text, quoted literals included, so 'A' and 'a' compare equal.
std::string normalize_eval_sql(std::string_view sql) { return unicode_lower(collapse_unicode_ws(sql)); }

bool eval_sql_matches(std::string_view generated, std::string_view expected) {
    // With no expected SQL there is nothing to compare, so the generated text passes when it is
    // non-empty and does not contain "error" in any letter case.
    if (!expected.empty()) return normalize_eval_sql(generated) == normalize_eval_sql(expected);
    if (generated.empty()) return false;
    return unicode_lower(generated).find("error") == std::string::npos;
}

}  // namespace korvu
