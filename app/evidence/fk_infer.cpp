#include "app/evidence/fk_infer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "app/records/schema_value.hpp"
#include "common/column_types.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

// Names view the schema value, which outlives the call.
struct SchemaTable {
    std::string_view name;
    std::vector<std::string_view> columns;
    std::vector<std::string_view> types;  //!< per column: the engine's words, else the descriptive type, else empty
};

// Whether the ASCII-folded `s` ends with `suffix` (given in lower case).
bool ends_with_folded(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

// Tables in schema order; a repeated name replaces the earlier table's columns in place.
std::vector<SchemaTable> read_tables(const SchemaValue& schema) {
    std::vector<SchemaTable> tables;
    tables.reserve(schema.tables.size());
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(schema.tables.size());
    for (const SchemaTableValue& entry : schema.tables) {
        if (!entry.name) continue;
        SchemaTable table{*entry.name, {}, {}};
        table.columns.reserve(entry.columns.size());
        for (const SchemaColumnValue& column : entry.columns) {
            if (!column.name) continue;
            table.columns.push_back(*column.name);
            const std::optional<std::string>& type = column.prompt_type();
            table.types.push_back(type ? std::string_view(*type) : std::string_view());
        }
        auto [it, fresh] = index.try_emplace(table.name, tables.size());
        if (fresh) tables.push_back(std::move(table));
        else tables[it->second] = std::move(table);
    }
    return tables;
}

std::optional<std::string> stem_of(std::string_view column) {
    // Every rule needs an "id" or "_key" ending; most columns have neither.
    if (!ends_with_folded(column, "id") && !ends_with_folded(column, "_key")) return std::nullopt;
    std::string folded = ascii_lower(column);
    std::size_t chars = char_count(folded);
    if (folded.ends_with("_id") && chars > 3) return folded.substr(0, folded.size() - 3);
    if (chars >= 5 && folded.ends_with("id")) return folded.substr(0, folded.size() - 2);
    if (chars >= 5 && folded.ends_with("_key")) return folded.substr(0, folded.size() - 4);
    return std::nullopt;
}

const std::string_view* referenced_column(const SchemaTable& table, std::string_view own_name) {
    for (std::string_view wanted : {std::string_view("id"), std::string_view("pk"), std::string_view("primary_key"),
                                    own_name}) {
        for (const std::string_view& column : table.columns)
            if (ascii_iequals(column, wanted)) return &column;
    }
    return nullptr;
}

constexpr std::array<std::string_view, 11> kCommonColumns = {"id",     "name",       "type",       "value",
                                                             "notes",  "status",     "metadata",   "created_at",
                                                             "updated_at", "deleted_at", "description"};

// Whether a column name that two tables share names a key: what it holds
// identifies a row (an id, a key, a code). A shared measure or attribute
// (`revenue`, `email`) says the tables describe alike things, not that
// their rows join, and a join on it multiplies rows.
bool key_like_name(std::string_view column) {
    for (std::string_view suffix : {"_id", "_key", "_code", "_uuid", "_guid", "_sku", "_pk", "_fk", "_sk"})
        if (ends_with_folded(column, suffix) && column.size() > suffix.size()) return true;
    if (ends_with_folded(column, "id") && column.size() > 2 && column.size() <= 5) return true;  // uuid, guid
    return ascii_iequals(column, "sku");
}

// Whether two columns could hold the same values: the same kind of type, or
// a type unknown on either side.
bool joinable_types(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return true;
    const std::string x = normalized_type_name(a), y = normalized_type_name(b);
    if (x == "unknown" || y == "unknown") return true;
    auto numeric = [](const std::string& t) { return t == "int" || t == "decimal"; };
    return x == y || (numeric(x) && numeric(y));
}

// Past this many holders a shared column name says what kind of row a
// table keeps (`status`, `amount`), not which rows it joins: pairing its
// holders would make keys by the square of the tables.
constexpr std::uint32_t kMaxSharedNameHolders = 8;

// One naming-rule match before any text is made for it.
struct NamingMatch {
    std::uint32_t from;
    std::string_view from_column;
    std::uint32_t to;
    std::string_view to_column;
    std::string stem;
};

std::vector<NamingMatch> naming_matches(const std::vector<SchemaTable>& tables) {
    // First table of each ASCII-folded name, so the naming rule looks up
    // instead of scanning every table per column.
    std::unordered_map<std::string, std::size_t> first_by_folded;
    first_by_folded.reserve(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) first_by_folded.try_emplace(ascii_lower(tables[i].name), i);

    std::vector<NamingMatch> out;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const SchemaTable& table = tables[i];
        for (std::string_view column : table.columns) {
            std::optional<std::string> stem = stem_of(column);
            if (!stem) continue;
            for (const std::string& wanted : {*stem, *stem + "s", *stem + "_tbl", *stem + "_table"}) {
                if (wanted == table.name) continue;
                auto found = first_by_folded.find(wanted);  // the stem is folded already
                if (found == first_by_folded.end()) continue;
                const std::string_view* to_column = referenced_column(tables[found->second], column);
                if (to_column == nullptr) continue;
                out.push_back({static_cast<std::uint32_t>(i), column, static_cast<std::uint32_t>(found->second),
                               *to_column, std::move(*stem)});
                break;
            }
        }
    }
    return out;
}

// What both rules read from the whole schema, built once per schema value:
// a question asks only about its own tables, yet which names are common and
// which tables the naming rule links are facts of every table.
struct KeyIndex {
    std::vector<SchemaTable> tables;
    std::vector<NamingMatch> matches;
    //! Per table, the numbers of its column names (by exact text over the
    //! whole schema) in column order.
    std::vector<std::vector<std::uint32_t>> ids_of;
    //! Per name, whether its holders may pair: at least two and at most
    //! kMaxSharedNameHolders tables hold it and it is not a common name.
    std::vector<std::uint8_t> pairs;
    //! The holders of name n, ascending, are holders[holder_begin[n],
    //! holder_begin[n + 1]); only names that may pair list them.
    std::vector<std::uint32_t> holder_begin;
    std::vector<std::uint32_t> holders;
};

KeyIndex build_key_index(const SchemaValue& schema) {
    KeyIndex index;
    index.tables = read_tables(schema);
    index.matches = naming_matches(index.tables);
    const std::vector<SchemaTable>& tables = index.tables;
    // Only the numbers stay: most names of a warehouse are held by one table.
    std::unordered_map<std::string_view, std::uint32_t> name_ids;
    std::vector<std::uint32_t> holder_count;
    std::vector<std::uint32_t> last_table;  //!< per name: 1 + the last table counted, 0 none
    std::vector<std::uint8_t> common;
    std::vector<std::uint8_t> key_like;
    index.ids_of.resize(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        index.ids_of[i].reserve(tables[i].columns.size());
        for (std::string_view column : tables[i].columns) {
            auto [it, fresh] = name_ids.try_emplace(column, static_cast<std::uint32_t>(holder_count.size()));
            if (fresh) {
                holder_count.push_back(0);
                last_table.push_back(0);
                common.push_back(std::find(kCommonColumns.begin(), kCommonColumns.end(), column) !=
                                 kCommonColumns.end());
                key_like.push_back(key_like_name(column));
            }
            const std::uint32_t id = it->second;
            index.ids_of[i].push_back(id);
            if (last_table[id] == i + 1) continue;
            last_table[id] = static_cast<std::uint32_t>(i + 1);
            ++holder_count[id];
        }
    }
    const std::size_t names = holder_count.size();
    index.pairs.resize(names);
    index.holder_begin.assign(names + 1, 0);
    for (std::size_t n = 0; n < names; ++n) {
        index.pairs[n] = !common[n] && key_like[n] && holder_count[n] >= 2 && holder_count[n] <= kMaxSharedNameHolders;
        index.holder_begin[n + 1] = index.holder_begin[n] + (index.pairs[n] ? holder_count[n] : 0);
    }
    index.holders.resize(index.holder_begin[names]);
    std::vector<std::uint32_t> filled(index.holder_begin.begin(), index.holder_begin.end() - 1);
    std::fill(last_table.begin(), last_table.end(), 0);
    for (std::size_t i = 0; i < tables.size(); ++i)
        for (std::uint32_t id : index.ids_of[i]) {
            if (!index.pairs[id] || last_table[id] == i + 1) continue;
            last_table[id] = static_cast<std::uint32_t>(i + 1);
            index.holders[filled[id]++] = static_cast<std::uint32_t>(i);
        }
    return index;
}

std::shared_ptr<const KeyIndex> key_index_of(const SchemaValue& schema) {
    return schema.derived.get<KeyIndex>([&] { return build_key_index(schema); });
}

// Both rules over the tables whose flag is set in `in_scope`.
std::vector<FkCandidate> infer_within(const KeyIndex& index, const std::vector<std::uint8_t>& in_scope) {
    const std::vector<SchemaTable>& tables = index.tables;
    std::vector<FkCandidate> out;
    std::set<std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>> seen;
    // The reason is written only for a key not seen before.
    auto produce = [&](std::string_view from_table, std::string_view from_column, std::string_view to_table,
                       std::string_view to_column, auto&& reason, float confidence) {
        if (seen.emplace(from_table, from_column, to_table, to_column).second)
            out.push_back({std::string(from_table), std::string(from_column), std::string(to_table),
                           std::string(to_column), reason(), confidence});
    };

    for (const NamingMatch& m : index.matches) {
        if (!in_scope[m.from] || !in_scope[m.to]) continue;
        produce(tables[m.from].name, m.from_column, tables[m.to].name, m.to_column,
                [&] { return fmt::format("column `{}` matches `<{}>_id` pattern", m.from_column, m.stem); }, 0.75f);
    }

    // A pair is only visited when it shares a name, instead of comparing
    // every pair; whether a name is too common does not depend on the scope.
    std::unordered_map<std::uint32_t, std::uint32_t> done;  //!< per name: 1 + the table whose names last visited it
    std::vector<std::pair<std::size_t, std::size_t>> hits;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (!in_scope[i]) continue;
        const SchemaTable& a = tables[i];
        // (other table, position of the shared name in a): pairs in table
        // order, names in a's column order.
        hits.clear();
        for (std::size_t pos = 0; pos < a.columns.size(); ++pos) {
            std::uint32_t id = index.ids_of[i][pos];
            std::uint32_t& visited = done[id];
            if (visited == i + 1) continue;
            visited = static_cast<std::uint32_t>(i + 1);
            if (!index.pairs[id]) continue;
            const auto first = index.holders.begin() + index.holder_begin[id];
            const auto last = index.holders.begin() + index.holder_begin[id + 1];
            for (auto it = std::upper_bound(first, last, static_cast<std::uint32_t>(i)); it != last; ++it)
                if (in_scope[*it]) hits.emplace_back(*it, pos);
        }
        std::sort(hits.begin(), hits.end());
        for (const auto& [j, pos] : hits) {
            const SchemaTable& b = tables[j];
            std::string_view shared = a.columns[pos];
            auto from = std::find_if(a.columns.begin(), a.columns.end(),
                                     [&](std::string_view c) { return ascii_iequals(c, shared); });
            auto to = std::find_if(b.columns.begin(), b.columns.end(),
                                   [&](std::string_view c) { return ascii_iequals(c, shared); });
            if (!joinable_types(a.types[from - a.columns.begin()], b.types[to - b.columns.begin()])) continue;
            produce(a.name, *from, b.name, *to,
                    [&] { return fmt::format("both tables have a column named `{}`", *from); }, 0.5f);
        }
    }
    return out;
}

}  // namespace

std::vector<FkCandidate> infer_foreign_keys(std::string_view schema_json) {
    return infer_foreign_keys(read_schema_value(std::string(schema_json)));
}

std::vector<FkCandidate> infer_foreign_keys(const SchemaValue& schema) {
    const std::shared_ptr<const KeyIndex> index = key_index_of(schema);
    return infer_within(*index, std::vector<std::uint8_t>(index->tables.size(), 1));
}

std::vector<FkCandidate> infer_foreign_keys_near(const SchemaValue& schema, const std::set<std::string>& seeds) {
    const std::shared_ptr<const KeyIndex> index = key_index_of(schema);
    const std::vector<SchemaTable>& tables = index->tables;
    std::vector<std::uint8_t> seed(tables.size(), 0);
    for (std::size_t i = 0; i < tables.size(); ++i) seed[i] = seeds.contains(std::string(tables[i].name));
    std::vector<std::uint8_t> in_scope = seed;
    for (const NamingMatch& m : index->matches)
        if (seed[m.from] || seed[m.to]) in_scope[m.from] = in_scope[m.to] = 1;
    return infer_within(*index, in_scope);
}

}  // namespace korvu
