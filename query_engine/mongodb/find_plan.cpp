/*
 * Turns SQL text into a FindPlan, or into the first refusal met. plan_find cleans the text, has it
 * parsed into a JSON tree, refuses clauses that one find cannot express, and then fills in
 * collection, fields, filter and limit in that order. The helpers go back to the source text where
 * the tree loses how a literal was written. Positions in the tree index the rewritten text, so the
 * helpers must be given that text and not the raw input.
 */
#include "query_engine/mongodb/find_plan.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"
#include "query_engine/sql/syntax_tree.hpp"

namespace korvu::mongo {

namespace {

constexpr const char* kSimpleOnly = "Only simple SELECT is supported for MongoDB";

// The parser folds "-1" into a constant and reads E'' and $$ texts as plain
// strings: what was written is read back from the text at the node's position.
std::string_view text_at(std::string_view sql, const Json& node) {
    // An empty view means there is no usable position: the member is absent, is not an unsigned
    // number, or lies at or past the end of the text.
    auto loc = node.find("query_location");
    if (loc == node.end() || !loc->is_number_unsigned()) return {};
    const auto at = loc->get<std::uint64_t>();
    if (at >= sql.size()) return {};
    return sql.substr(static_cast<std::size_t>(at));
}

// Takes the longest run at the front that could belong to a number, without checking that it is
// valid. A sign counts only right after an e: "1.5e-3 " gives "1.5e-3", "10-2" gives "10".
// Underscores are kept so that 1_000 is seen whole and refused by literal_value instead of being
// read as 1.
std::string_view numeric_token(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size()) {
        const char c = text[n];
        const bool exponent_sign = (c == '+' || c == '-') && n > 0 && (text[n - 1] == 'e' || text[n - 1] == 'E');
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '_' || exponent_sign)
            ++n;
        else
            break;
    }
    return text.substr(0, n);
}

// Accepts one optional sign and then digits alone; a number that does not fit 64 bits, such as
// 9223372036854775808, gives nothing.
std::optional<std::int64_t> decimal_integer(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // std::from_chars takes a minus but no plus, so a leading plus is cut off first.
    std::string text(s.starts_with('+') ? s.substr(1) : s);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

// Ignores ASCII case in `text`, so `word` must be given in lower case. The next character must not
// continue the word: "null)" matches "null", "nullable" does not.
bool starts_with_word(std::string_view text, std::string_view word) {
    return ascii_lower(text.substr(0, word.size())) == word &&
           (text.size() == word.size() || !(std::isalnum(static_cast<unsigned char>(text[word.size()])) || text[word.size()] == '_'));
}

// Folds a missing key and an explicit null into one nullptr. The pointer leads into `node`, so it
// is good only while the tree lives unchanged.
const Json* member(const Json& node, const char* key) {
    auto it = node.find(key);
    return it == node.end() || it->is_null() ? nullptr : &*it;
}

// The object test comes first because value() throws on a JSON node that is not an object.
std::string class_of(const Json& node) { return node.is_object() ? node.value("class", "") : ""; }

// A single identifier: one name part.
std::optional<std::string> single_name(const Json& node) {
    if (class_of(node) != "COLUMN_REF") return std::nullopt;
    const auto* names = member(node, "column_names");
    if (!names || !names->is_array() || names->size() != 1 || !(*names)[0].is_string()) return std::nullopt;
    return (*names)[0].get<std::string>();
}

// The node's class rules out parameters, expressions and casts; after that the first character of
// the written text decides the kind of literal.
Result<FilterValue> literal_value(std::string_view sql, const Json& right) {
    const std::string cls = class_of(right);
    if (cls == "PARAMETER") return fail("Unsupported literal in WHERE");
    if (cls == "CAST") {
        // TRUE and FALSE arrive as a cast of 't' or 'f' to BOOLEAN with no position of its own.
        const auto* child = member(right, "child");
        const auto* type = member(right, "cast_type");
        // A written CAST('t' AS BOOLEAN) has the same shape as TRUE. Its text starts with a quote
        // and not with the word, so it falls through to the refusal.
        const bool boolean = type && type->value("id", "") == "BOOLEAN";
        if (child && boolean && class_of(*child) == "CONSTANT") {
            const auto text = text_at(sql, *child);
            if (starts_with_word(text, "true")) return FilterValue(true);
            if (starts_with_word(text, "false")) return FilterValue(false);
        }
        return fail("WHERE right side must be a literal");
    }
    if (cls != "CONSTANT") return fail("WHERE right side must be a literal");
    const auto text = text_at(sql, right);
    const auto* value = member(right, "value");
    if (text.empty() || !value) return fail("Unsupported literal in WHERE");
    const char first = text[0];
    // A signed number such as -5 counts as an expression here, although the tree shows a constant.
    if (first == '-' || first == '+') return fail("WHERE right side must be a literal");
    if (first == '\'') {
        const auto* v = member(*value, "value");
        // The parser's value is used and not the raw text, so the outer quotes are gone and a
        // doubled quote is already a single one.
        if (v && v->is_string()) return FilterValue(v->get<std::string>());
        // The parser leaves empty members out of its tree, so '' arrives as a
        // VARCHAR constant without a value.
        const auto* type = member(*value, "type");
        if (!v && type && type->value("id", "") == "VARCHAR") return FilterValue(std::string());
        return fail("Unsupported literal in WHERE");
    }
    if (std::isdigit(static_cast<unsigned char>(first)) || first == '.') {
        const std::string_view token = numeric_token(text);
        // Integers are tried first: 10 becomes an int64, while 1.5 and 1e3 become doubles. An
        // integer too big for int64 has neither point nor exponent, so it is refused rather than
        // rounded to a double.
        if (auto i = decimal_integer(token)) return FilterValue(*i);
        if (token.find_first_of(".eE") != std::string_view::npos && token.find('_') == std::string_view::npos) {
            double d = 0;
            auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
            if (ec == std::errc() && p == token.data() + token.size() && std::isfinite(d)) return FilterValue(d);
        }
        return fail(fmt::format("Unsupported numeric literal: {}", token));
    }
    if (starts_with_word(text, "null")) return FilterValue(nullptr);
    // E'...', N'...', X'...', B'...', $$...$$, $tag$...$tag$ and the rest.
    return fail("Unsupported literal in WHERE");
}

// Gives the default instead of an error for anything but a plain run of digits. Other numbers are
// pulled into range: 25 stays 25, 0 becomes 1, 50000 becomes 10000.
std::int64_t limit_of(std::string_view sql, const Json& limit) {
    if (class_of(limit) != "CONSTANT") return kDefaultLimit;
    const auto text = text_at(sql, limit);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return kDefaultLimit;
    std::string_view token = text.substr(0, text.find_first_not_of("0123456789"));
    // Without this look at the next character, 10.5 would be cut to 10 and 1e3 to 1.
    if (token.size() < text.size() && (text[token.size()] == '.' || text[token.size()] == 'e' || text[token.size()] == 'E'))
        return kDefaultLimit;
    auto v = decimal_integer(token);
    if (!v) return kDefaultLimit;
    return std::clamp<std::int64_t>(*v, 1, kMaxLimit);
}

// FETCH FIRST n ROWS parses as a LIMIT: the word before the number tells them apart.
bool written_as_fetch(std::string_view sql, const Json& limit) {
    auto loc = limit.find("query_location");
    if (loc == limit.end() || !loc->is_number_unsigned() || loc->get<std::uint64_t>() > sql.size()) return false;
    // For "FETCH FIRST 5 ROWS ONLY" the text before the number, less its trailing blanks, ends in
    // "first"; for "LIMIT 5" it ends in "limit".
    std::string_view before = sql.substr(0, static_cast<std::size_t>(loc->get<std::uint64_t>()));
    while (!before.empty() && std::isspace(static_cast<unsigned char>(before.back()))) before.remove_suffix(1);
    const auto start = before.find_last_of(" \t\r\n");
    const std::string word = ascii_lower(start == std::string_view::npos ? before : before.substr(start + 1));
    return word == "first" || word == "next";
}

// TOP n is not SQL the parser knows; the subset refuses it by name rather than
// with a syntax error.
bool written_with_top(std::string_view sql) {
    // Called only once parsing has failed, to choose the message. "top" must be followed by a
    // blank or the end, so "select topic" does not match.
    std::string lower = ascii_lower(sql.substr(0, 16));
    if (!lower.starts_with("select")) return false;
    std::string_view rest = std::string_view(lower).substr(6);
    const auto at = rest.find_first_not_of(" \t\r\n");
    return at != std::string_view::npos && at > 0 && rest.substr(at).starts_with("top") &&
           (rest.size() == at + 3 || std::isspace(static_cast<unsigned char>(rest[at + 3])));
}

}  // namespace

Result<FindPlan> plan_find(std::string_view raw) {
    // Back quotes name identifiers, as double quotes do; positions stay where they were.
    const std::string text = sql::rewrite_backticks(trim_unicode_ws(raw));
    // Node positions are offsets into `text`, so it has to stay alive and unchanged until the plan
    // is done.
    const std::string_view sql = text;
    if (sql.find_first_not_of("; \t\r\n") == std::string_view::npos) return fail("Empty SQL");
    auto tree = sql::parse_queries(sql);
    if (!tree) {
        // This prefix is how a statement that is no query is recognised, so it must stay in step
        // with the message parse_queries gives.
        if (tree.error().message().starts_with("not a query")) return fail("Only SELECT is supported for MongoDB");
        if (written_with_top(sql)) return fail(kSimpleOnly);
        return fail(tree.error().message());
    }
    if (tree->statements.empty()) return fail("Empty SQL");
    const Json* node = member(tree->statements[0], "node");
    if (!node || node->value("type", "") != "SELECT_NODE") return fail(kSimpleOnly);
    // Clauses a find cannot honour are refused rather than silently dropped.
    if (const auto* ctes = member(*node, "cte_map"); ctes && ctes->contains("map") && !(*ctes)["map"].empty())
        return fail(kSimpleOnly);
    if (const auto* mods = member(*node, "modifiers"))
        for (const auto& m : *mods) {
            const std::string type = m.value("type", "");
            if (type == "DISTINCT_MODIFIER" || type == "ORDER_MODIFIER") return fail(kSimpleOnly);
            if (type == "LIMIT_MODIFIER" && member(m, "offset")) return fail(kSimpleOnly);
            if (type == "LIMIT_MODIFIER" && member(m, "limit") && written_as_fetch(sql, *member(m, "limit")))
                return fail(kSimpleOnly);
            if (type == "LIMIT_PERCENT_MODIFIER") return fail(kSimpleOnly);
        }
    if (const auto* groups = member(*node, "group_expressions"); groups && !groups->empty()) return fail(kSimpleOnly);
    if (const auto* sets = member(*node, "group_sets"); sets && !sets->empty()) return fail(kSimpleOnly);
    if (member(*node, "having") || member(*node, "qualify")) return fail(kSimpleOnly);
    if (node->value("aggregate_handling", "STANDARD_HANDLING") != "STANDARD_HANDLING") return fail(kSimpleOnly);
    // Checked ahead of FROM and the projection, so a window function gets this refusal and not the
    // one for SELECT items.
    if (const auto* list = member(*node, "select_list"))
        for (const auto& item : *list)
            if (class_of(item) == "WINDOW") return fail(kSimpleOnly);

    const Json* from = member(*node, "from_table");
    if (!from || from->value("type", "") == "EMPTY") return fail("FROM clause required");
    if (from->value("type", "") != "BASE_TABLE") return fail("Only single collection supported");
    FindPlan plan;
    plan.collection = from->value("table_name", "");
    if (plan.collection.empty()) return fail("Missing table/collection name");

    if (const auto* list = member(*node, "select_list"))
        for (const auto& item : *list) {
            const std::string cls = class_of(item);
            const std::string alias = item.value("alias", "");
            if (cls == "STAR") {
                // Only a bare star passes; a qualified t.* or a star with EXCLUDE or REPLACE asks
                // for something select_all cannot record.
                const bool plain = item.value("relation_name", "").empty() && !item.value("columns", false) &&
                                   !member(item, "expr") && item.value("exclude_list", Json::array()).empty() &&
                                   item.value("replace_list", Json::array()).empty();
                if (!plain) return fail("Unsupported SELECT item");
                plan.select_all = true;
                continue;
            }
            if (auto name = single_name(item)) {
                plan.fields.push_back({alias.empty() ? *name : alias, *name});
                continue;
            }
            if (cls == "COLUMN_REF" || cls == "FUNCTION" || cls == "CONSTANT" || cls == "OPERATOR" || cls == "CAST" ||
                cls == "COMPARISON" || cls == "CONJUNCTION" || cls == "CASE" || cls == "SUBQUERY" || cls == "AGGREGATE")
                return fail(alias.empty() ? "Only *, column names, or column AS alias are supported"
                                          : "Only simple column identifiers in projection");
            return fail("Unsupported SELECT item");
        }
    // A star wins over names beside it: "SELECT *, region" is planned as "SELECT *".
    if (plan.select_all) plan.fields.clear();
    else if (plan.fields.empty()) return fail("SELECT list is empty");

    if (const auto* where = member(*node, "where_clause")) {
        const std::string cls = class_of(*where);
        if (cls != "COMPARISON" && cls != "CONJUNCTION" && cls != "OPERATOR") return fail("Unsupported WHERE expression");
        if (cls == "OPERATOR" && where->value("type", "") != "COMPARE_EQUAL") {
            // IS NULL, IN, NOT and the like are operators but no binary comparison.
            const std::string t = where->value("type", "");
            if (t.starts_with("OPERATOR_") || t.starts_with("COMPARE_IN") || t.starts_with("COMPARE_NOT_IN"))
                return fail("Unsupported WHERE expression");
        }
        if (cls == "COMPARISON" && (where->value("type", "") == "COMPARE_BETWEEN" || where->value("type", "") == "COMPARE_NOT_BETWEEN"))
            return fail("Unsupported WHERE expression");
        // A conjunction passes the class test above but stops here, since its type is not
        // COMPARE_EQUAL; the filter thus holds at most one comparison.
        if (where->value("type", "") != "COMPARE_EQUAL") return fail("Only equality (=) supported in WHERE");
        // The column has to stand on the left: region = 'US' is planned, 'US' = region is refused.
        auto left = single_name(where->value("left", Json()));
        // A key starting "$" would be read as an operator by the server, and a NUL would end it early.
        if (!left || left->starts_with('$') || left->find('\0') != std::string::npos)
            return fail("WHERE left side must be a column name");
        auto value = KORVU_TRY(literal_value(sql, where->value("right", Json())));
        plan.filter = std::make_pair(*left, std::move(value));
    }

    // Without a LIMIT the plan keeps the default of its struct, so a find is bounded either way.
    if (const auto* mods = member(*node, "modifiers"))
        for (const auto& m : *mods)
            if (m.value("type", "") == "LIMIT_MODIFIER")
                if (const auto* limit = member(m, "limit")) plan.limit = limit_of(sql, *limit);
    return plan;
}

}  // namespace korvu::mongo
