// Schema drift between two schema documents.
#include "app/governance/schema_drift.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

// Both sides of every comparison pass through here, so `Orders` and `ORDERS` become one key and
// `VARCHAR` reaches the lower-case lists in family().
std::string lower(std::string_view s) {
    // Names are nearly always ASCII; ICU only when they are not.
    const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? ascii_lower(s) : unicode_lower(s);
}

// A missing key, a value that is not a string and an `object` that is not a JSON object all give
// the fallback, so callers need no shape check of their own.
std::string text_member(const Json& object, const char* key, std::string_view fallback) {
    if (!object.is_object()) return std::string(fallback);
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// Matches the whole lower-cased type name, so a type with a length such as `varchar(20)` belongs
// to no list. The 0 returned then means "no family", and types_compatible() must not treat two
// zeros as a match.
int family(std::string_view type) {
    static constexpr std::array<std::string_view, 6> whole{"int", "int4", "int8", "integer", "bigint", "smallint"};
    static constexpr std::array<std::string_view, 7> fractional{"real",   "float",   "float4", "float8",
                                                                "double", "numeric", "decimal"};
    static constexpr std::array<std::string_view, 5> texts{"text", "char", "varchar", "string", "character varying"};
    if (std::find(whole.begin(), whole.end(), type) != whole.end()) return 1;
    if (std::find(fractional.begin(), fractional.end(), type) != fractional.end()) return 2;
    if (std::find(texts.begin(), texts.end(), type) != texts.end()) return 3;
    return 0;
}

// Splits at each underscore and keeps empty pieces, so the result has at least one element even
// for an empty name. The views point into `name`, which must outlive them.
std::vector<std::string_view> tokens(std::string_view name) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto at = name.find('_', start);
        out.push_back(name.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

// Returns the first column, in the current table's order, that has a compatible type and shares
// enough name pieces; a later, closer match is not looked for. It is only a hint: the column is
// still reported as dropped.
std::optional<std::string> rename_hint(const std::string& dropped, const std::string& type,
                                       const SchemaTables::Table& current) {
    const auto wanted = tokens(dropped);
    for (const auto& [name, candidate_type] : current.columns) {
        if (!types_compatible(type, candidate_type)) continue;
        const auto have = tokens(name);
        std::size_t matches = 0;
        for (const auto& t : wanted)
            if (std::find(have.begin(), have.end(), t) != have.end()) ++matches;
        // Dividing by the longer name keeps a short name from matching a long one on a single
        // piece. `user_name` against `user_full_name` shares 2 of 3 pieces, 0.67, and gives a
        // hint; `name` against `user_full_name` shares 1 of 3, 0.33, and does not. Exactly half is
        // enough, as with `created_at` and `updated_at`.
        const float ratio = static_cast<float>(matches) /
                            static_cast<float>(std::max<std::size_t>({wanted.size(), have.size(), 1}));
        if (ratio >= 0.5F) return fmt::format("may have been renamed to '{}'", name);
    }
    return std::nullopt;
}

// The column `*` stands for the whole table, and no types or hint are given.
ColumnDrift table_drift(const std::string& table, SchemaDriftKind kind) {
    return ColumnDrift{table, "*", kind, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace

SchemaTables parse_schema_tables(std::string_view schema_json) {
    SchemaTables out;
    auto parsed = parse_outside_json(schema_json);
    if (!parsed || !parsed->is_object()) return out;
    auto tables = parsed->find("tables");
    if (tables == parsed->end() || !tables->is_array()) return out;
    for (const auto& entry : *tables) {
        SchemaTables::Table table;
        table.name = lower(text_member(entry, "name", ""));
        // An entry that is not an object ends here too, because text_member() answers the empty
        // fallback for it.
        if (table.name.empty()) continue;
        if (auto columns = entry.find("columns"); columns != entry.end() && columns->is_array()) {
            for (const auto& c : *columns) {
                std::string name = lower(text_member(c, "name", ""));
                if (name.empty()) continue;
                std::string type = lower(text_member(c, "data_type", "unknown"));
                // The index stores the position the column is about to take, so the size must be
                // read before the append. A repeated column keeps its first position and takes the
                // later type: `id int, a text, id bigint` is stored as `id bigint, a text`.
                auto [it, fresh] = table.column_index.emplace(name, table.columns.size());
                if (fresh)
                    table.columns.emplace_back(std::move(name), std::move(type));
                else
                    table.columns[it->second].second = std::move(type);
            }
        }
        // emplace copies the name as its key, which leaves `table` whole for the move below. A
        // repeated table replaces the earlier one entirely, columns and index included, rather
        // than merging with it.
        auto [it, fresh] = out.table_index.emplace(table.name, out.tables.size());
        if (fresh)
            out.tables.push_back(std::move(table));
        else
            out.tables[it->second] = std::move(table);
    }
    return out;
}

bool types_compatible(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Types outside the lists match only when equal, which the first test has settled, hence the
    // check against 0. `int4` to `bigint` is compatible; `integer` to `numeric` crosses families
    // and is not.
    const int fa = family(a);
    return fa != 0 && fa == family(b);
}

SchemaDriftReport compute_schema_drift(std::string_view profile_key, std::string_view snapshot_id,
                                       std::string_view stored_schema_json, std::string_view current_schema_json) {
    // Both documents go through the same parser, so an unreadable one counts as a schema without
    // tables: with an unreadable current document, each stored table is reported as dropped.
    const SchemaTables before = parse_schema_tables(stored_schema_json);
    const SchemaTables after = parse_schema_tables(current_schema_json);
    SchemaDriftReport report;
    report.profile_key = std::string(profile_key);
    report.snapshot_id = std::string(snapshot_id);
    for (const auto& t : before.tables)
        if (!after.find(t.name)) report.drifts.push_back(table_drift(t.name, SchemaDriftKind::DroppedTable));
    for (const auto& t : after.tables)
        if (!before.find(t.name)) report.drifts.push_back(table_drift(t.name, SchemaDriftKind::AddedTable));
    for (const auto& old_table : before.tables) {
        const SchemaTables::Table* new_table = after.find(old_table.name);
        // Already reported above as a dropped table, so its columns are not listed one by one.
        if (!new_table) continue;
        for (const auto& [column, old_type] : old_table.columns) {
            auto it = new_table->column_index.find(column);
            if (it == new_table->column_index.end()) {
                // The hint searches the current table with the old type, so a column that changed
                // both name and type family gets none.
                report.drifts.push_back({old_table.name, column, SchemaDriftKind::DroppedColumn, old_type,
                                         std::nullopt, rename_hint(column, old_type, *new_table)});
                continue;
            }
            const std::string& new_type = new_table->columns[it->second].second;
            // A change within one family is left out of the report altogether, not listed as a
            // harmless one.
            if (!types_compatible(old_type, new_type))
                report.drifts.push_back(
                    {old_table.name, column, SchemaDriftKind::TypeChanged, old_type, new_type, std::nullopt});
        }
        for (const auto& [column, new_type] : new_table->columns)
            if (!old_table.column_index.contains(column))
                report.drifts.push_back(
                    {old_table.name, column, SchemaDriftKind::AddedColumn, std::nullopt, new_type, std::nullopt});
    }
    // Must run after all the loops, since it looks through the finished list; an empty list gives
    // false.
    report.has_breaking_changes = std::any_of(report.drifts.begin(), report.drifts.end(),
                                              [](const ColumnDrift& d) { return is_breaking_drift(d.kind); });
    return report;
}

}  // namespace korvu
