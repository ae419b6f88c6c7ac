/*
 * Turns a schema value into the name sets that the SQL checks look things up in. Table and column
 * names are normalised before they are stored, so a lookup matches only if its own name is in the
 * same form. Schema text is parsed first and then takes the same path as a ready value, while the
 * shared form keeps its result with the schema value.
 */
#include "app/response_validation/schema_facts.hpp"

#include <algorithm>

#include "app/records/schema_value.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

// The view points into the optional's own string, so it must not outlive it; an absent name reads
// as empty, which the callers skip.
std::string_view text_or_empty(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}

std::string_view after_last_dot(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace

std::string normalize_sql_name(std::string_view name) {
    // Most names are ASCII, where White_Space is the six blanks below and
    // lower-casing is by letter; a walk normalises dozens of names.
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    std::string_view s = name;
    if (ascii) {
        constexpr std::string_view kBlanks = " \t\n\v\f\r";
        const auto first = s.find_first_not_of(kBlanks);
        s = first == std::string_view::npos ? std::string_view() : s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
    } else {
        s = trim_unicode_ws(s);
    }
    // Each character is stripped from both ends in turn: for [orders], the pass for [ leaves
    // orders] and the pass for ] leaves orders.
    for (char q : {'"', '`', '[', ']', '\''}) {
        while (!s.empty() && s.front() == q) s.remove_prefix(1);
        while (!s.empty() && s.back() == q) s.remove_suffix(1);
    }
    return ascii ? ascii_lower(s) : unicode_lower(s);
}

bool engine_kind_runs_on_duckdb(std::string_view kind) {
    return kind == "local_datafusion" || kind == "datafusion_local" || kind == "datafusion_lakehouse" ||
           kind == "rest_json";
}

SchemaFacts read_schema_facts(std::string_view schema_json) {
    return read_schema_facts(read_schema_value(std::string(schema_json)));
}

SchemaFacts read_schema_facts(const SchemaValue& schema) {
    SchemaFacts facts;
    // An unreadable schema keeps the defaults: no tables, an empty kind and mongodb false.
    if (!schema.readable) return facts;
    facts.engine_kind = std::string(schema.engine_kind_text());
    facts.mongodb = unicode_lower(facts.engine_kind).find("mongodb") != std::string::npos;
    for (const SchemaTableValue& table : schema.tables) {
        const std::string name = normalize_sql_name(text_or_empty(table.name));
        if (name.empty()) continue;
        const std::string short_name(after_last_dot(name));
        facts.known_tables.insert(name);
        // A name that ends in a dot has an empty last part, which must not become a known table.
        if (!short_name.empty()) facts.known_tables.insert(short_name);
        std::set<std::string> columns;
        for (const SchemaColumnValue& column : table.columns)
            if (auto c = normalize_sql_name(text_or_empty(column.name)); !c.empty()) columns.insert(std::move(c));
        // A name without a schema part is its own last part: one entry, no copy.
        if (!short_name.empty() && short_name != name) facts.columns[short_name] = columns;
        // The set is moved here, so the copy for the short name has to come first; sales.orders is
        // then found under sales.orders and under orders.
        facts.columns[name] = std::move(columns);
    }
    return facts;
}

std::shared_ptr<const SchemaFacts> schema_facts_of(const SchemaValue& schema) {
    return schema.derived.get<SchemaFacts>([&] { return read_schema_facts(schema); });
}

}  // namespace korvu
