/*
 * Turns model answers into values the program can act on, and failures into text to send back. A
 * critic's answer goes through extract_json_object, which cuts out the JSON, and read_verdict,
 * which checks its shape; a malformed one gives nullopt instead of an exception. Repair messages
 * come from one constant table indexed by RepairClass. For evaluation cases, extract_eval_sql
 * pulls the SQL out of an answer and eval_sql_matches compares two texts after normalizing both.
 */
#include "app/util/reasoning.hpp"

#include <array>

#include <fmt/format.h>

#include "app/util/text.hpp"

namespace korvu {
namespace {

struct ClassInfo {
    std::string_view name;
    std::string_view instruction;
};

// Indexed by the numeric value of RepairClass, so the entries must stay in the enum's order; a
// swapped pair would send the wrong instruction without any error. The views point at string
// literals, so those handed out stay valid for the whole run.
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

std::string_view trim_ascii_and_unicode(std::string_view s) { return trim_unicode_ws(s); }

// The record reader's rules: `verdict` required, `reasons` empty when absent,
// `repair_hint` absent when missing or null; the same three values may come as
// an array in that order; a duplicate member is an error.
std::optional<CriticVerdict> read_verdict(std::string_view candidate) {
    // The parser by itself keeps one value of a repeated member and reports nothing, so the
    // callback collects the outermost object's keys and flags a repeat, even of a member not used
    // here. Keys of nested objects have a greater depth and are not compared.
    bool duplicate = false;
    std::vector<std::string> top_keys;
    Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1) {
            auto key = parsed.get<std::string>();
            for (const auto& k : top_keys)
                if (k == key) duplicate = true;
            top_keys.push_back(std::move(key));
        }
        return true;
    };
    Json doc = Json::parse(candidate.begin(), candidate.end(), watch, false);
    // With exceptions turned off, a syntax error shows up as a discarded value; text after the
    // JSON counts as one too.
    if (doc.is_discarded() || duplicate) return std::nullopt;

    const Json* verdict = nullptr;
    const Json* reasons = nullptr;
    const Json* hint = nullptr;
    if (doc.is_object()) {
        if (auto it = doc.find("verdict"); it != doc.end()) verdict = &*it;
        if (auto it = doc.find("reasons"); it != doc.end()) reasons = &*it;
        if (auto it = doc.find("repair_hint"); it != doc.end()) hint = &*it;
    } else if (doc.is_array()) {
        // By position, ["revise", ["no LIMIT"]] gives a verdict and one reason and leaves the hint
        // unset. An empty array has no verdict, and a fourth element has no meaning.
        if (doc.empty() || doc.size() > 3) return std::nullopt;
        verdict = &doc[0];
        if (doc.size() > 1) reasons = &doc[1];
        if (doc.size() > 2) hint = &doc[2];
    } else {
        return std::nullopt;
    }
    if (!verdict || !verdict->is_string()) return std::nullopt;
    CriticVerdict v;
    v.verdict = verdict->get<std::string>();
    if (reasons) {
        // Unlike the hint below, a null here is refused: only a missing member means no reasons.
        // One element that is not a string rejects the whole verdict.
        if (!reasons->is_array()) return std::nullopt;
        for (const auto& r : *reasons) {
            if (!r.is_string()) return std::nullopt;
            v.reasons.push_back(r.get<std::string>());
        }
    }
    if (hint && !hint->is_null()) {
        if (!hint->is_string()) return std::nullopt;
        v.repair_hint = hint->get<std::string>();
    }
    return v;
}

}  // namespace

std::string_view repair_class_name(RepairClass c) { return kClasses[static_cast<std::size_t>(c)].name; }
std::string_view repair_instruction(RepairClass c) { return kClasses[static_cast<std::size_t>(c)].instruction; }

RepairClass parse_validator_failure_class(const std::optional<std::string>& code) {
    if (code) {
        // Only names up to UnknownColumnReference are accepted from a validator. Later ones, such
        // as "critic_revise" or "dry_run_failure", end as Unclassified just like an unknown or
        // absent code.
        for (std::size_t i = 0; i <= static_cast<std::size_t>(RepairClass::UnknownColumnReference); ++i)
            if (kClasses[i].name == *code) return static_cast<RepairClass>(i);
    }
    return RepairClass::Unclassified;
}

std::string format_validator_feedback(RepairClass c, const std::optional<std::string>& detail) {
    // An empty detail is treated like a missing one, so the message never ends in a bare
    // "Validator hint:".
    if (detail && !detail->empty()) return fmt::format("{}\nValidator hint: {}", repair_instruction(c), *detail);
    return std::string(repair_instruction(c));
}

std::string_view reasoning_outcome_name(ReasoningOutcome o) {
    constexpr std::array<std::string_view, 6> names = {"success",          "validator_rejected", "critic_rejected",
                                                       "dry_run_rejected", "exhausted",          "terminal"};
    return names[static_cast<std::size_t>(o)];
}

bool CriticVerdict::is_pass() const {
    // The whole word must match after lower-casing: "OK" passes, while "ok." or an empty verdict
    // does not.
    const std::string v = unicode_lower(verdict);
    return v == "ok" || v == "approve" || v == "pass";
}

std::optional<CriticVerdict> extract_json_object(std::string_view answer) {
    auto trimmed = trim_ascii_and_unicode(answer);
    std::string_view candidate;
    // An answer that starts with a brace is parsed whole, so prose after the object makes it fail.
    // An array is reached only through a fence.
    if (!trimmed.empty() && trimmed.front() == '{') {
        candidate = trimmed;
    } else {
        auto fence = trimmed.find("```");
        if (fence == std::string_view::npos) return std::nullopt;
        auto rest = trimmed.substr(fence + 3);
        // Only the "json" tag is removed; another tag stays in the candidate and makes the parse
        // fail.
        if (rest.size() >= 4 && rest.starts_with("json")) rest.remove_prefix(4);
        auto close = rest.find("```");
        // A missing closing fence is tolerated: everything after the opening one is tried.
        candidate = trim_unicode_ws(close == std::string_view::npos ? rest : rest.substr(0, close));
    }
    return read_verdict(candidate);
}

Json NlSqlEvalCase::to_json() const {
    Json j = Json::object();
    j["case_id"] = case_id;
    j["question"] = question;
    j["schema_signature"] = schema_signature;
    j["expected_sql"] = expected_sql;
    j["category"] = category;
    j["created_at"] = created_at;
    return j;
}

std::string extract_eval_sql(std::string_view answer) {
    auto open = answer.find("```sql");
    if (open != std::string_view::npos) {
        auto rest = answer.substr(open + 6);
        auto close = rest.find("```");
        // Without a closing fence control falls through to the line filter below, which drops the
        // fence line itself: "```sql" followed by "SELECT 1" on the next line still gives "SELECT
        // 1".
        if (close != std::string_view::npos) return std::string(trim_unicode_ws(rest.substr(0, close)));
    }
    std::string joined;
    bool first = true;
    std::size_t start = 0;
    // The bound includes size() so that an empty answer, or the empty piece after a final newline,
    // is still a valid substr start; the break then ends the loop.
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

// Works on the whole text, quoted literals included, so two queries that differ only in the case
// of a literal compare as equal.
std::string normalize_eval_sql(std::string_view sql) { return unicode_lower(collapse_unicode_ws(sql)); }

bool eval_sql_matches(std::string_view generated, std::string_view expected) {
    if (!expected.empty()) return normalize_eval_sql(generated) == normalize_eval_sql(expected);
    // With no expected SQL, any text without "error" in it counts as a match. Empty text would
    // pass that test too, so it is turned down first.
    if (generated.empty()) return false;
    return unicode_lower(generated).find("error") == std::string::npos;
}

}  // namespace korvu
