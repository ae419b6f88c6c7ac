/*
 * Cuts a JSON database schema down to the tables and columns that bear on a goal text. The schema
 * is read into plain tables carrying sorted word lists, and the goal becomes a similar list
 * widened by synonyms. Tables are scored by shared words and pins, ranked and capped, then each
 * kept table has its columns ranked and trimmed in the same spirit. The result holds the reduced
 * JSON, the kept and dropped names, a reason per kept table and a summary line. Lookups use binary
 * search, so a word list must be normalised before it is searched.
 */
#include "app/agentic/schema_pruning.hpp"

#include "app/util/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace korvu {
namespace {

using Json = nlohmann::ordered_json;
// Term collections are sorted vectors: a schema of thousands of tables builds
// hundreds of thousands of them, and node-based sets cost several times more.
using Terms = std::vector<std::string>;

constexpr std::size_t kMaxTables = 24;
constexpr std::size_t kMaxColumns = 20;
constexpr std::size_t kMinColumns = 6;
constexpr std::size_t kMaxSynonyms = 32;
// Large enough to lift a pinned table over ordinary word matches, yet it leaves half the 32-bit
// range free, so pinned tables still rank among themselves: one with 6 match points reaches
// 2147483653.
constexpr std::uint32_t kPinBoost = 2147483647u;

// Applied to schema words as well as goal words, because both pass through append_terms. A column
// named "total" therefore contributes no term from its name.
constexpr std::array<std::string_view, 45> kStopWords = {
    "the", "a", "an", "of", "and", "or", "for", "on", "in", "to", "from", "by", "with", "as", "is",
    "are", "be", "please", "show", "give", "me", "us", "our", "how", "many", "much", "what", "which",
    "where", "when", "why", "over", "per", "last", "total", "sum", "count", "avg", "average", "mean",
    "min", "max", "top", "bottom", "list"};

bool is_stop_word(std::string_view piece) {
    return std::find(kStopWords.begin(), kStopWords.end(), piece) != kStopWords.end();
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// Appends the terms of `text` to `out` unsorted; callers sort once at the end.
void append_terms(std::string_view text, Terms& out) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and would
    // pass a plain comparison as ASCII.
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Full lower-casing can turn a non-ASCII letter into ASCII ones (KELVIN SIGN
    // into "k"), so only pure ASCII takes the short way.
    std::string lowered = ascii ? ascii_lower(text) : unicode_lower(text);
    std::size_t i = 0, n = lowered.size();
    while (i < n) {
        while (i < n && !is_ascii_alnum(lowered[i])) ++i;
        std::size_t start = i;
        while (i < n && is_ascii_alnum(lowered[i])) ++i;
        std::string_view piece(lowered.data() + start, i - start);
        // The length test also discards the empty piece left by trailing separators. "Order_ID
        // list" yields only "order": "id" is too short and "list" is a stop word. CamelCase is not
        // split, so "OrderItems" becomes "orderitems".
        if (piece.size() >= 3 && !is_stop_word(piece)) out.emplace_back(piece);
    }
}

void normalise(Terms& terms) {
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
}

// Requires sorted terms, since it is a binary search; on an unsorted list it can miss a term that
// is present.
bool has_term(const Terms& terms, std::string_view term) {
    auto it = std::lower_bound(terms.begin(), terms.end(), term,
                               [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
    return it != terms.end() && *it == term;
}

void add_saturating(std::uint32_t& score, std::uint32_t add) {
    // Compares against the maximum minus the addend, so the test itself cannot wrap. Adding 3 to
    // 4294967293 gives 4294967295 instead of starting again near zero, which would sink a top
    // table to the bottom.
    score = score > std::numeric_limits<std::uint32_t>::max() - add ? std::numeric_limits<std::uint32_t>::max()
                                                                     : score + add;
}

// Folds ASCII letters only; other bytes must be identical.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct PruneColumn {
    std::string name;
    std::string data_type;
    Terms terms;
};

struct PruneTable {
    std::string name;
    std::vector<PruneColumn> columns;
    Terms terms;
};

// Points into the vector returned by read_tables, which must stay alive and unresized while
// rankings are in use.
struct RankedTable {
    const PruneTable* table;
    std::uint32_t score = 0;
    std::vector<std::string> matched;
};

struct RankedColumn {
    const PruneColumn* column;
    std::uint32_t score = 0;
    // Exempts a column without matches from being skipped; it changes neither the sort order nor
    // the column cap.
    bool keep = false;
};

// The returned pointer refers into the JSON object, so the string must be copied before that
// object is released. Null covers both a missing member and one that is not a string.
const std::string* string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// Tolerates malformed input: entries that are not objects or lack a non-empty name are skipped,
// and a missing table list gives an empty result.
std::vector<PruneTable> read_tables(const Json& root) {
    std::vector<PruneTable> tables;
    if (!root.is_object()) return tables;
    auto list = root.find("tables");
    if (list == root.end() || !list->is_array()) return tables;
    tables.reserve(list->size());
    for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        const std::string* name = string_member(entry, "name");
        if (name == nullptr || name->empty()) continue;
        PruneTable table;
        table.name = *name;
        append_terms(*name, table.terms);
        if (const std::string* description = string_member(entry, "description")) append_terms(*description, table.terms);
        auto columns = entry.find("columns");
        if (columns != entry.end() && columns->is_array()) {
            table.columns.reserve(columns->size());
            for (const Json& item : *columns) {
                if (!item.is_object()) continue;
                const std::string* column_name = string_member(item, "name");
                if (column_name == nullptr || column_name->empty()) continue;
                PruneColumn column;
                column.name = *column_name;
                const std::string* data_type = string_member(item, "data_type");
                column.data_type = data_type != nullptr ? *data_type : std::string("unknown");
                append_terms(column.name, column.terms);
                append_terms(column.data_type, column.terms);
                if (const std::string* description = string_member(item, "description"))
                    append_terms(*description, column.terms);
                normalise(column.terms);
                // A table inherits the words of its columns, so a goal can select it through a
                // column alone. This copy has to come before the column is moved away on the next
                // line.
                table.terms.insert(table.terms.end(), column.terms.begin(), column.terms.end());
                table.columns.push_back(std::move(column));
            }
        }
        normalise(table.terms);
        tables.push_back(std::move(table));
    }
    return tables;
}

Terms goal_terms(const SchemaPruneRequest& request) {
    Terms goal;
    append_terms(request.goal, goal);
    normalise(goal);
    std::size_t visited = 0;
    for (const auto& [key, value] : request.synonyms) {
        // The cap counts synonyms looked at, not those that applied.
        if (visited++ == kMaxSynonyms) break;
        if (!has_term(goal, key)) continue;
        append_terms(value, goal);
        // Sorting again after each expansion keeps the next has_term lookup valid. It also lets
        // words added by one synonym trigger a later one in the iteration.
        normalise(goal);
    }
    return goal;
}

bool pinned_table(const std::string& name, const SchemaPruneRequest& request) {
    for (const std::string& pin : request.pinned_tables)
        if (iequals(pin, name)) return true;
    return false;
}

// Pinning "orders.total" also pins the table "orders", so the column's table is not pruned. A pin
// without a dot names no table and is ignored here.
bool pinned_through_column(const std::string& name, const SchemaPruneRequest& request) {
    for (const std::string& pin : request.pinned_columns) {
        std::size_t dot = pin.find('.');
        if (dot != std::string::npos && iequals(std::string_view(pin).substr(0, dot), name)) return true;
    }
    return false;
}

// Expects a lower-cased name. The length limit on a bare "id" ending accepts "id" and "uuid" but
// not "userid", and keeps longer ordinary words such as "liquid" out.
bool key_like(std::string_view n) {
    return ends_with(n, "_id") || (ends_with(n, "id") && n.size() <= 5) || ends_with(n, "_key") ||
           ends_with(n, "_pk") || ends_with(n, "_fk");
}

bool time_like(std::string_view n, std::string_view lowered_type) {
    for (std::string_view word : {"date", "time", "timestamp", "created", "updated"})
        if (n.find(word) != std::string_view::npos) return true;
    return lowered_type.find("timestamp") != std::string_view::npos ||
           lowered_type.find("date") != std::string_view::npos;
}

Json pruned_columns(const PruneTable& table, const Terms& goal, const SchemaPruneRequest& request) {
    std::vector<RankedColumn> ranked;
    ranked.reserve(table.columns.size());
    for (const PruneColumn& column : table.columns) {
        RankedColumn entry{&column, 0, false};
        // Only whole-word matches count for columns, unlike tables, which also earn a point for
        // partial ones.
        for (const std::string& g : goal)
            if (has_term(column.terms, g)) add_saturating(entry.score, 2);
        std::string qualified = table.name + "." + column.name;
        // A qualified pin affects one table's column, while a bare column name applies in every
        // kept table that has such a column.
        for (const std::string& pin : request.pinned_columns)
            if (iequals(pin, qualified) || iequals(pin, column.name)) entry.keep = true;
        if (!entry.keep) {
            std::string n = unicode_lower(column.name);
            entry.keep = key_like(n) || time_like(n, unicode_lower(column.data_type));
        }
        ranked.push_back(entry);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const RankedColumn& a, const RankedColumn& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.column->name < b.column->name;
    });
    Json columns = Json::array();
    for (const RankedColumn& entry : ranked) {
        if (columns.size() == kMaxColumns) break;
        // The first six columns are taken by rank even with no match, so a table is not left
        // nearly empty. After that a column needs a score or the keep flag. Skipping rather than
        // stopping matters, because a kept column with score 0 may follow a plain one.
        if (columns.size() >= kMinColumns && entry.score == 0 && !entry.keep) continue;
        Json column = Json::object();
        column["name"] = entry.column->name;
        column["data_type"] = entry.column->data_type;
        columns.push_back(std::move(column));
    }
    return columns;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

std::set<std::string> tokenize_goal_terms(std::string_view text) {
    Terms terms;
    append_terms(text, terms);
    // No normalising is needed here, as the set sorts and removes duplicates itself.
    return std::set<std::string>(terms.begin(), terms.end());
}

PrunedSchemaContext prune_schema_for_goal(std::string_view schema_json, const SchemaPruneRequest& request) {
    Json root = Json::parse(schema_json, nullptr, false);
    // Parsing is told not to throw; unreadable text is treated as a schema without tables and ends
    // in the "No tables matched" summary.
    if (root.is_discarded()) root = Json{{"tables", Json::array()}};
    Json engine_kind = nullptr;
    if (root.is_object()) {
        auto it = root.find("engine_kind");
        if (it != root.end()) engine_kind = *it;
    }
    std::vector<PruneTable> tables = read_tables(root);
    root = nullptr;  // the copies above are all that is read from here on
    Terms goal = goal_terms(request);

    std::vector<RankedTable> ranked;
    ranked.reserve(tables.size());
    bool any_score = false;
    for (const PruneTable& table : tables) {
        RankedTable entry{&table, 0, {}};
        for (const std::string& g : goal) {
            if (has_term(table.terms, g)) {
                add_saturating(entry.score, 3);
                entry.matched.push_back(g);
                continue;
            }
            for (const std::string& t : table.terms) {
                // Tries containment both ways, so singular and plural forms meet: goal word
                // "orders" against table word "order" adds 1 point and is recorded as
                // "orders~order". The break limits each goal word to one partial match per table,
                // and the three-character minimum on terms rules out empty strings, which would
                // match everything.
                if (t.find(g) != std::string::npos || g.find(t) != std::string::npos) {
                    add_saturating(entry.score, 1);
                    entry.matched.push_back(fmt::format("{}~{}", g, t));
                    break;
                }
            }
        }
        if (pinned_table(table.name, request) || pinned_through_column(table.name, request))
            add_saturating(entry.score, kPinBoost);
        any_score = any_score || entry.score > 0;
        ranked.push_back(std::move(entry));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const RankedTable& a, const RankedTable& b) {
        if (a.score != b.score) return a.score > b.score;
        // Breaking ties by name makes the cut at the table cap independent of the order in the
        // input.
        return a.table->name < b.table->name;
    });

    PrunedSchemaContext result;
    std::vector<const PruneTable*> kept;
    // Once anything scores, tables with score 0 are dropped even if there is room. If nothing
    // scores, the first 24 tables are kept in schema order, so the goal still gets some context.
    if (any_score) {
        for (std::size_t i = 0; i < ranked.size() && i < kMaxTables; ++i)
            if (ranked[i].score > 0) kept.push_back(ranked[i].table);
    } else {
        for (std::size_t i = 0; i < tables.size() && i < kMaxTables; ++i) kept.push_back(&tables[i]);
    }
    // The views refer to names owned by the table vector, which is not modified after this point.
    std::set<std::string_view> kept_names;
    for (const PruneTable* table : kept) {
        result.kept_tables.push_back(table->name);
        kept_names.insert(table->name);
    }
    for (const PruneTable& table : tables)
        if (!kept_names.contains(table.name)) result.dropped_tables.push_back(table.name);

    for (const RankedTable& entry : ranked) {
        const std::string& name = entry.table->name;
        if (!kept_names.contains(name)) continue;
        // Word matches take precedence, so a table that is both pinned and matched reports its
        // matched words.
        if (!entry.matched.empty())
            result.reasons[name] = fmt::format("matched [{}]", join(entry.matched, ", "));
        else if (pinned_table(name, request))
            result.reasons[name] = "pinned by caller";
        else
            result.reasons[name] = fmt::format("fallback (alphabetical, score={})", entry.score);
    }

    Json out_tables = Json::array();
    for (const PruneTable* table : kept) {
        Json item = Json::object();
        item["name"] = table->name;
        item["columns"] = pruned_columns(*table, goal, request);
        out_tables.push_back(std::move(item));
    }
    Json out = Json::object();
    out["engine_kind"] = std::move(engine_kind);
    out["tables"] = std::move(out_tables);
    // The replace handler substitutes invalid UTF-8 in the output, where the default would throw.
    result.schema_json = out.dump(-1, ' ', false, Json::error_handler_t::replace);

    std::size_t k = result.kept_tables.size(), d = result.dropped_tables.size();
    // Reached only when no usable table was read, since otherwise either the scored branch or the
    // fallback keeps at least one.
    if (k == 0) {
        result.summary = "No tables matched; the SQL generator has limited context.";
    } else {
        result.summary = fmt::format("Schema grounding retained {} table(s): {}", k, join(result.kept_tables, ", "));
        if (d >= 1) result.summary += fmt::format(". Pruned {} additional table(s) to keep the prompt focused.", d);
    }
    return result;
}

}  // namespace korvu
