/*
 * Reads the statistics of a table's columns and drafts data-quality rules from them, and turns a
 * single draft into the document for the rule store. suggest_dq_rules tests each column against
 * independent conditions and hands every hit to a Builder, which makes the id, the rule JSON and
 * the draft; the sort comes last. dq_rule_document_for_suggestion takes the rule from the draft's
 * rule_json, reading back the keys that Builder::add wrote, so a key renamed on one side must be
 * renamed on the other. Nothing here runs a query or touches a store.
 */
#include "app/governance/dq_suggest.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "common/column_types.hpp"
#include "common/digest.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

// These values set the order of the suggestions, since the result is sorted by confidence first.
// The unique rule has no constant: its confidence is computed from about 0.8 to 0.95, so it stays
// above accepted_values, between and regex.
constexpr double kNotNullConfidence = 0.95;
constexpr double kBetweenConfidence = 0.7;
constexpr double kAcceptedValuesConfidence = 0.78;
constexpr double kRegexConfidence = 0.65;
// Inclusive: a column with 20 distinct values can still be a closed domain, one with 21 cannot.
constexpr std::uint64_t kMaxClosedDomain = 20;

// This goes into the rule text only. The sampled values are tested by looks_like_email, so a
// change to one does not reach the other.
constexpr std::string_view kEmailPattern = R"(^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$)";
constexpr std::string_view kUuidPattern =
    "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$";

// One output character per input character: a multi-byte UTF-8 sequence is
// one underscore.
std::string slug(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence; ASCII and stray continuation bytes count
        // as one. "Größe" becomes "gr__e".
        std::size_t len = 1;
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
        else out += '_';
        // The step is capped at the bytes left, so a sequence cut off at the end of the text
        // cannot push the index past it.
        i += std::min(len, text.size() - i);
    }
    return out;
}

bool looks_like_email(std::string_view raw) {
    const std::string_view v = trim_unicode_ws(raw);
    if (v.size() < 5 || v.size() > 254) return false;
    const auto at = v.find('@');
    if (at == std::string_view::npos || at == 0 || at == v.size() - 1) return false;
    const std::string_view domain = v.substr(at + 1);
    // The '@' is known not to be the last character here, so the domain is not empty and front()
    // is valid.
    if (domain.find('.') == std::string_view::npos || domain.front() == '.') return false;
    return v.back() != '.';
}

// Accepts the 8-4-4-4-12 layout in either letter case, with dashes at indexes 8, 13, 18 and 23;
// the version and variant digits are not checked.
bool looks_like_uuid(std::string_view raw) {
    const std::string_view v = trim_unicode_ws(raw);
    if (v.size() != 36) return false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            // The cast matters: isxdigit is undefined for a negative char, which a non-ASCII byte
            // can be.
            return false;
        }
    }
    return true;
}

// JSON has no infinity or NaN, so such a bound is kept as null, which the document step later
// skips.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Collects the drafts of one table. It borrows the dataset id and the table, so both must outlive
// it.
struct Builder {
    std::string_view dataset_id;
    const records::TableProfile& table;
    std::vector<DqRuleSuggestionDraft> out;

    void add(const records::ColumnProfile& col, std::string_view kind, double confidence, std::string rationale,
             std::string name, Json extra = Json::object()) {
        Json expectation = Json::object();
        expectation["id"] = fmt::format("expect_{}_{}", slug(col.name), kind);
        expectation["expectation"] = std::string(kind);
        expectation["column"] = col.name;
        // Copied after the three fixed members, so an extra member named id, expectation or column
        // would replace the fixed one. The callers here pass only min, max, values or pattern.
        for (auto it = extra.begin(); it != extra.end(); ++it) expectation[it.key()] = it.value();
        DqRuleSuggestionDraft d;
        d.id = dq_suggestion_id(dataset_id, table.name, col.name, kind);
        d.dataset_id = std::string(dataset_id);
        d.table_name = table.name;
        d.column_name = col.name;
        d.expectation = std::string(kind);
        d.confidence = confidence;
        d.rationale = std::move(rationale);
        d.rule_json = dq_rule_json_for_expectation(table.name, expectation);
        d.suggested_name = std::move(name);
        d.suggested_severity = "warn";
        out.push_back(std::move(d));
    }
};

}  // namespace

bool is_numeric_type_name(std::string_view data_type) {
    static constexpr std::string_view kWords[] = {"int",   "integer", "bigint", "smallint", "tinyint", "decimal",
                                                  "numeric", "float", "double", "real",     "number"};
    // A substring test, so "DECIMAL(10,2)" and "int64" both count, and so does "point", which
    // contains "int".
    const std::string lowered = ascii_lower(data_type);
    return std::ranges::any_of(kWords, [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
}

std::string dq_suggestion_id(std::string_view dataset_id, std::string_view table, std::string_view column,
                             std::string_view kind) {
    // The zero bytes keep the parts apart: without them table "ab" with column "c" would hash like
    // table "a" with column "bc". The raw names are hashed, not their slugs, so "order id" and
    // "order-id" get different ids. The same input gives the same id on each run.
    std::string key;
    key.append(dataset_id).push_back('\0');
    key.append(table).push_back('\0');
    key.append(column);
    return fmt::format("suggest_{}_{}_{}_{}", slug(table), slug(column), kind, sha256_hex(key).substr(0, 8));
}

std::string dq_rule_json_for_expectation(std::string_view table, const Json& expectation) {
    Json rule = Json::object();
    rule["scope"] = std::string(table);
    rule["expectations"] = Json::array({expectation});
    return to_json_text(rule);
}

Json to_value_dq_rule_suggestion(const DqRuleSuggestionDraft& draft) { return records::encode(draft); }

std::vector<DqRuleSuggestionDraft> suggest_dq_rules(std::string_view dataset_id, const records::TableProfile& table) {
    Builder b{dataset_id, table, {}};
    // A missing row count becomes 0, which turns off the unique test below and also prevents a
    // division by zero.
    const std::uint64_t rows = table.row_count_estimate.value_or(0);
    const std::string& t = table.name;
    for (const auto& col : table.columns) {
        const std::string& c = col.name;
        const bool numeric = is_numeric_type_name(col.data_type);
        // A missing null rate gives no suggestion, because unknown is not the same as zero.
        if (col.null_rate && !(*col.null_rate > 0))
            b.add(col, "not_null", kNotNullConfidence, fmt::format("`{}.{}` was 0% null across the profile sample.", t, c),
                  fmt::format("{}.{} is not null", t, c));
        if (col.distinct_estimate && *col.distinct_estimate != 0 && rows != 0) {
            const double ratio = static_cast<double>(*col.distinct_estimate) / static_cast<double>(rows);
            // Distinct counts are estimates, so about 1% short of the row count still passes: 995
            // of 1000 does, 985 does not.
            if (ratio + 0.01 >= 1.0) {
                // Maps a ratio from 0.99 to 1.0 onto a confidence from 0.8 to 0.95. With 995 of
                // 1000 the ratio is 0.995 and the result about 0.875. The min caps an estimate
                // larger than the row count.
                const double confidence = 0.8 + ((std::min(ratio, 1.0) - 0.99) * 0.15) / 0.01;
                b.add(col, "unique", confidence,
                      fmt::format("`{}.{}` has ~{} distinct values across {} rows \u2014 effectively unique.", t, c,
                                  *col.distinct_estimate, rows),
                      fmt::format("{}.{} is unique", t, c));
            }
        }
        if (col.numeric_summary && col.numeric_summary->min && col.numeric_summary->max) {
            const double lo = *col.numeric_summary->min, hi = *col.numeric_summary->max;
            // A column with a single value has no width to take slack from, so it gets no range
            // rule.
            if (std::isfinite(lo) && std::isfinite(hi) && lo < hi) {
                // A tenth of the width is added on both sides: a range of 0 to 100 gives the
                // bounds -10 and 110.
                const double slack = std::abs(hi - lo) * 0.1;
                Json bounds = Json::object();
                bounds["min"] = finite_or_null(lo - slack);
                bounds["max"] = finite_or_null(hi + slack);
                b.add(col, "between", kBetweenConfidence,
                      fmt::format("`{}.{}` numeric range {:.3f}..={:.3f} (suggested bounds include 10% slack).", t, c,
                                  lo, hi),
                      fmt::format("{}.{} within observed range", t, c), std::move(bounds));
            }
        }
        // The list of top values must be at least as long as the distinct count, or the rule would
        // reject values the profile saw but did not list: 5 distinct values with 3 listed give
        // nothing.
        if (col.distinct_estimate && *col.distinct_estimate >= 1 && *col.distinct_estimate <= kMaxClosedDomain &&
            !col.top_values.empty() && !numeric && col.top_values.size() >= *col.distinct_estimate) {
            Json values = Json::array();
            for (const auto& v : col.top_values) values.push_back(v.value);
            Json extra = Json::object();
            extra["values"] = std::move(values);
            b.add(col, "accepted_values", kAcceptedValuesConfidence,
                  fmt::format("`{}.{}` had {} distinct values across the sample \u2014 treat as a closed domain.", t, c,
                              *col.distinct_estimate),
                  fmt::format("{}.{} accepted values", t, c), std::move(extra));
        }
        // The emptiness test is needed because all_of is true for an empty list, which would make
        // the column look like email.
        if (!col.top_values.empty() && !numeric) {
            auto all = [&](bool (*test)(std::string_view)) {
                return std::ranges::all_of(col.top_values, [&](const auto& v) { return test(v.value); });
            };
            std::string_view shape, pattern;
            if (all(looks_like_email)) {
                shape = "email";
                pattern = kEmailPattern;
            } else if (all(looks_like_uuid)) {
                shape = "uuid";
                pattern = kUuidPattern;
            }
            if (!shape.empty()) {
                Json extra = Json::object();
                extra["pattern"] = std::string(pattern);
                b.add(col, "regex", kRegexConfidence, fmt::format("`{}.{}` top values look like {}.", t, c, shape),
                      fmt::format("{}.{} matches {} pattern", t, c, shape), std::move(extra));
            }
        }
    }
    // Exact comparison of the confidences keeps this a strict ordering; ties fall to the column
    // and then the kind, so the result does not depend on the order of the tests above.
    std::ranges::stable_sort(b.out, [](const DqRuleSuggestionDraft& a, const DqRuleSuggestionDraft& z) {
        if (a.confidence != z.confidence) return a.confidence > z.confidence;
        const std::string_view ac = a.column_name ? std::string_view(*a.column_name) : std::string_view();
        const std::string_view zc = z.column_name ? std::string_view(*z.column_name) : std::string_view();
        if (ac != zc) return ac < zc;
        return a.expectation < z.expectation;
    });
    // A member of a local object is not moved on return by itself; without the move the whole
    // vector would be copied.
    return std::move(b.out);
}

Result<std::string> dq_rule_document_for_suggestion(const DqRuleSuggestionDraft& draft) {
    const Json rule = parse_outside_json_or_discarded(draft.rule_json);
    // Points into rule, so rule has to live until the end of the function. It stays null for
    // unreadable JSON, for a wrong shape and for any number of expectations other than one.
    const Json* expectation = nullptr;
    if (rule.is_object()) {
        auto list = rule.find("expectations");
        if (list != rule.end() && list->is_array() && list->size() == 1 && (*list)[0].is_object())
            expectation = &(*list)[0];
    }
    // Gives none for a missing or non-text member and also when there is no expectation, so the
    // single test below covers every malformed payload.
    auto text_member = [&](const char* key) -> std::optional<std::string> {
        if (!expectation) return std::nullopt;
        auto it = expectation->find(key);
        if (it == expectation->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto kind = text_member("expectation");
    const auto column = text_member("column");
    if (!kind || !column)
        return fail(fmt::format("suggestion {}: rule_json must hold one expectation with a column", draft.id));

    if (*kind == "not_null" || *kind == "unique") {
        Json check = Json::object();
        // A payload without an id of its own takes the draft's.
        check["id"] = text_member("id").value_or(draft.id);
        check["expectation"] = *kind;
        check["column"] = *column;
        Json doc = Json::object();
        doc["checks"] = Json::array({std::move(check)});
        return to_json_text(doc);
    }
    // Assertions select the violating rows: the rule passes when none come back.
    const std::string col = quote_sql_identifier(*column);
    std::string condition;
    if (*kind == "between") {
        std::vector<std::string> outside;
        // Each finite bound gives one comparison, with min before max. Bounds of -10 and 110
        // select rows below -10 or above 110; a row equal to a bound passes, and so does NULL,
        // since comparing it is never true.
        for (auto [key, op] : {std::pair{"min", "<"}, std::pair{"max", ">"}}) {
            auto it = expectation->find(key);
            if (it != expectation->end() && it->is_number()) {
                const double bound = it->get<double>();
                if (std::isfinite(bound)) outside.push_back(fmt::format("{} {} {}", col, op, bound));
            }
        }
        // Both bounds may be null when the range was too wide for a double; an empty condition
        // would make broken SQL.
        if (outside.empty()) return fail(fmt::format("suggestion {}: between rule has no finite bound", draft.id));
        condition = outside.size() == 1 ? outside[0] : fmt::format("{} OR {}", outside[0], outside[1]);
    } else if (*kind == "accepted_values") {
        auto it = expectation->find("values");
        if (it == expectation->end() || !it->is_array() || it->empty())
            return fail(fmt::format("suggestion {}: accepted_values rule has no values", draft.id));
        std::vector<std::string> literals;
        for (const auto& v : *it) {
            if (!v.is_string()) return fail(fmt::format("suggestion {}: accepted values must be texts", draft.id));
            literals.push_back(quote_sql_literal(v.get<std::string>()));
        }
        // The cast lets a column that is not text, such as a date, be compared with the text
        // literals. NULL is left to the not_null rule.
        condition = fmt::format("{} IS NOT NULL AND CAST({} AS VARCHAR) NOT IN ({})", col, col,
                                fmt::join(literals, ", "));
    } else if (*kind == "regex") {
        return fail(fmt::format("suggestion {}: regex rules are not supported by the rule store", draft.id));
    } else {
        return fail(fmt::format("suggestion {}: unsupported expectation {}", draft.id, *kind));
    }
    Json doc = Json::object();
    // fmt turns each doubled brace into one, so the four braces leave the placeholder {{data_sql}}
    // in the text.
    doc["assertion_sql"] = fmt::format("SELECT * FROM {{{{data_sql}}}} AS suggested_rule_data WHERE {}", condition);
    return to_json_text(doc);
}

}  // namespace korvu
