#include "app/response_validation/sql_guard.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/response_validation/reference_checks.hpp"
#include "app/response_validation/schema_facts.hpp"
#include "app/util/pcre_pattern.hpp"
#include "common/text.hpp"
#include "query_engine/sql/lexer.hpp"
#include "query_engine/sql/parser.hpp"
#include "query_engine/sql/syntax_tree.hpp"

namespace korvu {
namespace {

constexpr const char* kNotReadOnly = "Only read-only SELECT/CTE queries are allowed";
constexpr const char* kNotSingle = "Only a single SQL statement is allowed";
constexpr const char* kNoStatements = "SQL parser produced no statements";

// `trim_unicode_ws` reads every character of the text; a block whose ends are
// ASCII after the ASCII blanks are gone is already trimmed, and only other
// texts need the full reading.
std::string_view trim_block(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::string_view inner = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    if ((inner.front() & 0x80) == 0 && (inner.back() & 0x80) == 0) return inner;
    return trim_unicode_ws(inner);
}

SqlPlanValidation refuse(std::string_view code, std::string hint) {
    return SqlPlanValidation{false, std::string(code), std::move(hint), true};
}

// DuckDB's grammar is the one we check with; where the model wrote for another
// engine, say so, so that the model knows why a valid text of its dialect fails.
std::string syntax_error(std::string_view detail, const SchemaFacts& facts) {
    if (engine_kind_runs_on_duckdb(facts.engine_kind)) return fmt::format("SQL syntax error: {}", detail);
    return fmt::format("SQL syntax error: {} (checked with DuckDB's SQL grammar)", detail);
}

// The first node of `type`, a table function outside the allowlist or a
// refused server function, anywhere in the tree; why the statement is not a
// read-only query.
std::optional<std::string> find_forbidden(const nlohmann::json& node) {
    if (node.is_array()) {
        for (const auto& v : node)
            if (auto why = find_forbidden(v)) return why;
        return std::nullopt;
    }
    if (!node.is_object()) return std::nullopt;
    using namespace std::string_view_literals;
    if (auto type = node.find("type"sv); type != node.end() && type->is_string()) {
        const auto& t = type->get_ref<const std::string&>();
        // DESCRIBE, SHOW and SUMMARIZE arrive as SELECTs over a SHOW_REF.
        if (t == "SHOW_REF") return std::string(kNotReadOnly);
        if (t == "TABLE_FUNCTION") {
            std::string name;
            if (auto f = node.find("function"sv); f != node.end() && f->is_object())
                if (auto n = f->find("function_name"sv); n != f->end() && n->is_string())
                    name = ascii_lower(n->get_ref<const std::string&>());
            if (!sql::default_table_function_allowlist().contains(name))
                return fmt::format("{} (table function {} is not allowed)", kNotReadOnly, name);
        }
    }
    // Calls of every kind carry their name here; a READ ONLY transaction would
    // let these through.
    if (auto f = node.find("function_name"sv); f != node.end() && f->is_string()) {
        const std::string name = ascii_lower(f->get_ref<const std::string&>());
        if (auto why = sql::refused_server_function(name))
            return fmt::format("{} (function {} is not allowed: {})", kNotReadOnly, name, *why);
    }
    for (const auto& [key, v] : node.items())
        if (v.is_structured())
            if (auto why = find_forbidden(v)) return why;
    return std::nullopt;
}

// Steps of the read-only check after the parse, shared by the guard (which
// parses once for all its steps) and the dry run.
std::optional<std::string> read_only_verdict(const std::expected<sql::ParsedSql, sql::ParseError>& parsed,
                                             const SchemaFacts& facts) {
    if (!parsed) {
        const auto& error = parsed.error();
        if (error.kind == sql::ParseErrorKind::NotQuery)
            return std::string(error.statement_count > 1 ? kNotSingle : kNotReadOnly);
        return syntax_error(error.message, facts);
    }
    if (parsed->statements.empty()) return std::string(kNoStatements);
    if (parsed->statements.size() > 1) return std::string(kNotSingle);
    return find_forbidden(parsed->statements.front());
}

SqlPlanValidation guard_with_facts(std::string_view sql, const SchemaFacts& facts);

}  // namespace

std::vector<std::string> extract_sql_blocks(std::string_view answer) {
    static const PcrePattern fence(R"((?is)```(?:sql)?\s*([\s\S]*?)```)");
    std::vector<std::string> blocks;
    for (std::string_view body : fence.all_captures(answer)) {
        body = trim_block(body);
        if (!body.empty()) blocks.emplace_back(body);
    }
    return blocks;
}

bool schema_is_mongodb(std::string_view schema_json) { return read_schema_facts(schema_json).mongodb; }

std::optional<std::string> check_single_read_only_statement(std::string_view sql, std::string_view schema_json) {
    const SchemaFacts facts = read_schema_facts(schema_json);
    if (facts.mongodb) return std::nullopt;
    return read_only_verdict(sql::parse_sql(sql), facts);
}

SqlPlanValidation guard_destructive_sql(std::string_view sql, std::string_view schema_json) {
    return guard_with_facts(sql, read_schema_facts(schema_json));
}

SqlPlanValidation guard_destructive_sql(std::string_view sql, const SchemaFacts& facts) {
    return guard_with_facts(sql, facts);
}

namespace {

SqlPlanValidation guard_with_facts(std::string_view sql, const SchemaFacts& facts) {
    const std::string_view trimmed = trim_block(sql);
    if (trimmed.empty())
        return refuse("empty_sql", "Generated SQL was empty. Ask the model to return one executable query block.");
    // Whole words of the code only: a column named last_update, or "update "
    // inside a literal or a comment, is no write.
    if (!sql::first_code_word(trimmed, {"drop", "truncate", "delete", "update", "insert", "alter", "create"}).empty())
        return refuse("unsafe_write_query", "Only read-only analytics queries are allowed in this workflow.");
    // Lower-casing changes the length only where the text is not ASCII.
    const bool ascii = std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return (c & 0x80) == 0; });
    const std::string lowered = ascii && !facts.mongodb ? std::string() : unicode_lower(trimmed);
    if ((ascii ? trimmed.size() : lowered.size()) > kMaxGuardedSqlBytes)
        return refuse("query_too_large", "Generated SQL is too large; simplify filters or reduce decomposition depth.");
    if (facts.mongodb && (lowered.find(" join ") != std::string::npos || lowered.find(" group by ") != std::string::npos))
        return refuse("mongodb_subset_violation",
                      "MongoDB mode supports simple SELECT/WHERE/LIMIT only. Remove JOIN/GROUP BY.");
    // MongoDB texts are parsed only for the table check.
    if (facts.mongodb && facts.known_tables.empty()) return SqlPlanValidation{true, std::nullopt, std::nullopt, false};

    // One parse serves the read-only check and both reference checks.
    const auto parsed = sql::parse_sql(sql);
    if (!facts.mongodb)
        if (auto why = read_only_verdict(parsed, facts)) return refuse("sql_parse_error", std::move(*why));

    const bool is_query = parsed && !parsed->statements.empty();
    if (!facts.known_tables.empty()) {
        // Only MongoDB texts reach here unparsed; a statement that is not a
        // query names no tables.
        if (!parsed && parsed.error().kind != sql::ParseErrorKind::NotQuery)
            return refuse("unknown_table_reference", syntax_error(parsed.error().message, facts));
        if (parsed && parsed->statements.empty()) return refuse("unknown_table_reference", kNoStatements);
        if (is_query)
            if (auto hint = check_table_references(parsed->statements.front(), facts.known_tables))
                return refuse("unknown_table_reference", std::move(*hint));
    }
    if (!facts.columns.empty() && is_query)
        if (auto hint = check_column_references(parsed->statements.front(), facts.columns))
            return refuse("unknown_column_reference", std::move(*hint));
    return SqlPlanValidation{true, std::nullopt, std::nullopt, false};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> validate_sql_response(std::string_view answer,
                                                                          std::string_view schema_json) {
    return validate_sql_response(answer, read_schema_facts(schema_json));
}

std::expected<std::vector<std::string>, std::string> validate_sql_response(std::string_view answer,
                                                                          const SchemaFacts& facts) {
    auto blocks = extract_sql_blocks(answer);
    if (blocks.empty())
        return std::unexpected(
            std::string("No SQL block was returned. Response must include at least one fenced sql block."));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        auto verdict = guard_with_facts(blocks[i], facts);
        if (!verdict.valid)
            return std::unexpected(
                fmt::format("SQL block {} failed validation: {}", i + 1, verdict.user_hint.value_or("")));
    }
    return blocks;
}

}  // namespace korvu
