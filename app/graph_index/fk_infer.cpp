/*
 * Guesses joins between tables from the spelling of names, in two passes over one list of tables
 * read from schema JSON. The first pass cuts a key-like ending off a column name and looks for a
 * table named after the rest; the second pairs tables that hold the same, not too common, column
 * name. Both hand their finds to one collector that drops repeats, so the naming pass must run
 * first for its higher confidence to win. Lookup maps refer to the table list by position or by
 * view, so that list must stay unchanged once they are built.
 */
#include "app/graph_index/fk_infer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <unordered_map>

#include "app/util/json.hpp"
#include "app/util/text.hpp"

namespace korvu {
namespace {

struct SchemaTable {
    std::string name;
    std::vector<std::string> columns;
};

// Folds ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Tables in schema order; a repeated name replaces the earlier table's columns in place.
std::vector<SchemaTable> read_tables(const Json& root) {
    std::vector<SchemaTable> tables;
    if (!root.is_object()) return tables;
    auto list = root.find("tables");
    if (list == root.end() || !list->is_array()) return tables;
    // Maps a table name, in its exact spelling, to its position in `tables`; names that differ
    // only in case remain separate tables here.
    std::unordered_map<std::string, std::size_t> index;
    for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) continue;
        // A table without a usable column list is still kept, with no columns, and can replace an
        // earlier table of the same name.
        SchemaTable table{name->get<std::string>(), {}};
        auto columns = entry.find("columns");
        if (columns != entry.end() && columns->is_array()) {
            for (const Json& column : *columns) {
                if (!column.is_object()) continue;
                auto column_name = column.find("name");
                if (column_name != column.end() && column_name->is_string())
                    table.columns.push_back(column_name->get<std::string>());
            }
        }
        auto [it, fresh] = index.try_emplace(table.name, tables.size());
        if (fresh) tables.push_back(std::move(table));
        else tables[it->second] = std::move(table);
    }
    return tables;
}

// Gives the lower-cased name without its key ending, or nothing when it does not look like a key.
// `user_id`, `UserId` and `user_key` all give `user`. The minimum lengths keep out a bare `_id` or
// `_key` and short words such as `paid`.
std::optional<std::string> stem_of(const std::string& column) {
    std::string folded = ascii_lower(column);
    std::size_t chars = char_count(folded);
    // Must come before the plain `id` test, which would turn `user_id` into `user_`.
    if (ends_with(folded, "_id") && chars > 3) return folded.substr(0, folded.size() - 3);
    if (chars >= 5 && ends_with(folded, "id")) return folded.substr(0, folded.size() - 2);
    if (chars >= 5 && ends_with(folded, "_key")) return folded.substr(0, folded.size() - 4);
    return std::nullopt;
}

// The outer loop runs over the wanted names, so preference beats column order: a table listing
// `pk` before `id` still answers `id`. The referring column's own name comes last, for
// `customers.customer_id`. The pointer refers into `table`; null means no usable key.
const std::string* referenced_column(const SchemaTable& table, const std::string& own_name) {
    for (std::string_view wanted : {std::string_view("id"), std::string_view("pk"), std::string_view("primary_key"),
                                    std::string_view(own_name)}) {
        for (const std::string& column : table.columns)
            if (iequals(column, wanted)) return &column;
    }
    return nullptr;
}

// Skipped by the shared-name pass only. Without `id` here, any two tables that both have an `id`
// would be paired.
constexpr std::array<std::string_view, 11> kCommonColumns = {"id",     "name",       "type",       "value",
                                                             "notes",  "status",     "metadata",   "created_at",
                                                             "updated_at", "deleted_at", "description"};

}  // namespace

std::vector<FkCandidate> infer_foreign_keys(std::string_view schema_json) {
    auto parsed = parse_outside_json(schema_json);
    if (!parsed) return {};
    return infer_foreign_keys_parsed(*parsed);
}

std::vector<FkCandidate> infer_foreign_keys_parsed(const Json& schema) {
    std::vector<SchemaTable> tables = read_tables(schema);
    std::vector<FkCandidate> out;
    std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
    auto produce = [&](FkCandidate candidate) {
        // The first candidate for a given pair of columns wins. Direction counts: the same two
        // columns with the tables swapped are another entry. The set copies the strings, so moving
        // the candidate afterwards is fine.
        if (seen.emplace(candidate.from_table, candidate.from_column, candidate.to_table, candidate.to_column).second)
            out.push_back(std::move(candidate));
    };

    // First table of each ASCII-folded name, so the naming rule looks up
    // instead of scanning every table per column.
    std::unordered_map<std::string, std::size_t> first_by_folded;
    // try_emplace keeps the earliest position, so of `Users` and `users` the one listed first is
    // the target.
    for (std::size_t i = 0; i < tables.size(); ++i) first_by_folded.try_emplace(ascii_lower(tables[i].name), i);

    for (const SchemaTable& table : tables) {
        for (const std::string& column : table.columns) {
            std::optional<std::string> stem = stem_of(column);
            if (!stem) continue;
            // The forms are tried in this order and the first usable one ends the search. For
            // `order_id` they are `order`, `orders`, `order_tbl` and `order_table`.
            for (const std::string& wanted : {*stem, *stem + "s", *stem + "_tbl", *stem + "_table"}) {
                if (wanted == table.name) continue;
                auto found = first_by_folded.find(wanted);  // the stem is folded already
                if (found == first_by_folded.end()) continue;
                const SchemaTable& target = tables[found->second];
                const std::string* to_column = referenced_column(target, column);
                // A table with a fitting name but no key column does not end the search; the next
                // form is still tried.
                if (to_column == nullptr) continue;
                produce({table.name, column, target.name, *to_column,
                         fmt::format("column `{}` matches `<{}>_id` pattern", column, *stem), 0.75f});
                break;
            }
        }
    }

    // Tables holding each exact column name, ascending: a pair is only
    // visited when it shares a name, instead of comparing every pair.
    std::unordered_map<std::string_view, std::vector<std::size_t>> tables_with;
    for (std::size_t i = 0; i < tables.size(); ++i)
        for (const std::string& column : tables[i].columns) {
            // The keys are views of the column strings in `tables`. Since i only grows, comparing
            // with the last entry is enough to list a table once even if it repeats a column, and
            // it leaves each list sorted for the binary search below.
            auto& list = tables_with[column];
            if (list.empty() || list.back() != i) list.push_back(i);
        }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const SchemaTable& a = tables[i];
        // (other table, position of the shared name in a): pairs in table
        // order, names in a's column order.
        std::vector<std::pair<std::size_t, std::size_t>> hits;
        std::set<std::string_view> done;
        for (std::size_t pos = 0; pos < a.columns.size(); ++pos) {
            const std::string& shared = a.columns[pos];
            if (!done.insert(shared).second) continue;
            if (std::find(kCommonColumns.begin(), kCommonColumns.end(), shared) != kCommonColumns.end()) continue;
            const auto& holders = tables_with[shared];
            // Starts after i, so each pair is visited once, with the earlier table as the "from"
            // side.
            for (auto it = std::upper_bound(holders.begin(), holders.end(), i); it != holders.end(); ++it)
                hits.emplace_back(*it, pos);
        }
        // Hits were gathered column by column. Sorting turns (1,0), (3,0), (1,1) into (1,0),
        // (1,1), (3,0): all names shared with one table together, in a's column order.
        std::sort(hits.begin(), hits.end());
        for (const auto& [j, pos] : hits) {
            const SchemaTable& b = tables[j];
            const std::string& shared = a.columns[pos];
            // Takes the first column that matches regardless of case, so the reported spelling can
            // differ from `shared`. The search cannot fail, because both tables hold the exact
            // name.
            auto from = std::find_if(a.columns.begin(), a.columns.end(),
                                     [&](const std::string& c) { return iequals(c, shared); });
            auto to = std::find_if(b.columns.begin(), b.columns.end(),
                                   [&](const std::string& c) { return iequals(c, shared); });
            produce({a.name, *from, b.name, *to, fmt::format("both tables have a column named `{}`", *from), 0.5f});
        }
    }
    return out;
}

}  // namespace korvu
