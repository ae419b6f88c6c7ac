#include "app/schema_pruning/schema_pruning.hpp"

#include "common/column_types.hpp"
#include "common/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>

namespace korvu {
namespace {

// Term collections are sorted vectors: a schema of thousands of tables builds
// hundreds of thousands of them, and node-based sets cost several times more.
using Terms = std::vector<std::string>;

constexpr std::size_t kMaxTables = 24;
constexpr std::size_t kMaxColumns = 20;
constexpr std::size_t kMaxSynonyms = 32;
constexpr std::uint32_t kPinBoost = 2147483647u;

constexpr std::array<std::string_view, 45> kStopWords = {
    "the", "a", "an", "of", "and", "or", "for", "on", "in", "to", "from", "by", "with", "as", "is",
    "are", "be", "please", "show", "give", "me", "us", "our", "how", "many", "much", "what", "which",
    "where", "when", "why", "over", "per", "last", "total", "sum", "count", "avg", "average", "mean",
    "min", "max", "top", "bottom", "list"};

bool is_stop_word(std::string_view piece) {
    // Most pieces are longer than any stop word or differ in the first byte.
    if (piece.size() > 7) return false;
    for (std::string_view word : kStopWords)
        if (word.size() == piece.size() && word[0] == piece[0] && word == piece) return true;
    return false;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// Hands each lower-case piece of `text` of at least 3 bytes to `emit`, stop
// words included, as text that lives only for the call.
template <typename Emit>
void for_each_piece(std::string_view text, Emit&& emit) {
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Full lower-casing can turn a non-ASCII letter into ASCII ones (KELVIN SIGN
    // into "k"), so only pure ASCII takes the short way, lowered per piece.
    std::string lowered;
    if (!ascii) {
        lowered = unicode_lower(text);
        text = lowered;
    }
    std::size_t i = 0, n = text.size();
    char piece[64];
    while (i < n) {
        while (i < n && !is_ascii_alnum(text[i])) ++i;
        std::size_t start = i;
        while (i < n && is_ascii_alnum(text[i])) ++i;
        std::size_t length = i - start;
        if (length < 3) continue;
        if (length > sizeof piece) {
            std::string long_piece = ascii_lower(text.substr(start, length));
            emit(std::string_view(long_piece));
            continue;
        }
        for (std::size_t k = 0; k < length; ++k) {
            char c = text[start + k];
            piece[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        emit(std::string_view(piece, length));
    }
}

// Appends the terms of `text` to `out` unsorted; callers sort once at the end.
void append_terms(std::string_view text, Terms& out) {
    for_each_piece(text, [&](std::string_view piece) {
        if (!is_stop_word(piece)) out.emplace_back(piece);
    });
}

// The distinct terms of one call, numbered: a schema of thousands of columns
// repeats a small vocabulary (types, name prefixes), so tables hold ids and
// only the distinct terms are ever copied or compared as text.
class Vocabulary {
public:
    static constexpr std::uint32_t kStopWord = 0xffffffffu;

    //! The id of a piece, or kStopWord: stop words are numbered too, so each
    //! distinct piece is checked once.
    std::uint32_t intern(std::string_view piece) {
        if (auto it = ids_.find(piece); it != ids_.end()) return it->second;
        // The key must view the stored copy, not the caller's buffer.
        std::uint32_t id = is_stop_word(piece) ? kStopWord : static_cast<std::uint32_t>(texts_.size());
        if (id != kStopWord) texts_.emplace_back(piece);
        else stop_words_.emplace_back(piece);
        ids_.emplace(id != kStopWord ? texts_.back() : stop_words_.back(), id);
        return id;
    }
    std::optional<std::uint32_t> find(std::string_view term) const {
        auto it = ids_.find(term);
        if (it == ids_.end()) return std::nullopt;
        return it->second;
    }
    const std::string& text(std::uint32_t id) const { return texts_[id]; }
    std::size_t size() const { return texts_.size(); }

private:
    std::deque<std::string> texts_;  //!< stable addresses: the map's keys view them
    std::deque<std::string> stop_words_;
    std::unordered_map<std::string_view, std::uint32_t> ids_;
};

void normalise(Terms& terms) {
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
}

bool has_term(const Terms& terms, std::string_view term) {
    auto it = std::lower_bound(terms.begin(), terms.end(), term,
                               [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
    return it != terms.end() && *it == term;
}

void add_saturating(std::uint32_t& score, std::uint32_t add) {
    score = score > std::numeric_limits<std::uint32_t>::max() - add ? std::numeric_limits<std::uint32_t>::max()
                                                                     : score + add;
}

// Names and types view the parsed schema, which outlives the call.
struct PruneColumn {
    std::string_view name;
    std::string_view data_type;
    std::uint32_t first_term = 0;  //!< the column's term ids are its table's column_terms[first_term, end_term)
    std::uint32_t end_term = 0;
};

struct PruneTable {
    std::string_view name;
    std::vector<PruneColumn> columns;
    std::vector<std::uint32_t> column_terms;  //!< per column, unsorted, repeats kept
    std::vector<std::uint32_t> terms;         //!< distinct, ascending by text
    std::vector<std::uint32_t> term_ids;      //!< the same, ascending by id (for membership)
    //! Positions in `columns` of the numeric columns named like a measure
    //! (price, units, amount, total) and of the date and time columns.
    std::vector<std::uint32_t> measure_columns;
    std::vector<std::uint32_t> time_columns;
};

struct RankedTable {
    const PruneTable* table;
    std::uint32_t score = 0;
    std::uint32_t position = 0;  //!< in the schema: ties keep the schema's order
};

// Best first: higher score, then name, then the schema's order.
bool ranks_before(const RankedTable& a, const RankedTable& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.table->name != b.table->name) return a.table->name < b.table->name;
    return a.position < b.position;
}

struct RankedColumn {
    const PruneColumn* column;
    std::uint32_t score = 0;
    bool keep = false;
    //! Only a table wider than the cap is cut: asked-for and pinned columns
    //! first, then keys and times (joins and periods need them), then numeric
    //! measures, then free text.
    int rank = 0;
};

bool key_like(std::string_view n);
bool time_like(std::string_view n, std::string_view lowered_type);
bool numeric_type(std::string_view lowered_type);

// Words of a question that ask for an amount of something, and the column
// words that hold one. A question says "revenue" or "sales" while the table
// stores price and units: the measure is in the table's shape, not its words.
constexpr std::array<std::string_view, 19> kMeasureWords = {
    "revenue", "revenues", "sales", "sale", "amount", "amounts", "spend", "spending", "spent", "income",
    "profit", "profits", "earnings", "turnover", "gmv", "cost", "costs", "sold", "value"};
constexpr std::array<std::string_view, 20> kMeasureColumnWords = {
    "price", "prices", "units", "unit", "amount", "total", "revenue", "sales", "cost", "spend",
    "quantity", "qty", "value", "subtotal", "profit", "margin", "fee", "paid", "gmv", "income"};
// Words of a question that ask how something moves over time.
constexpr std::array<std::string_view, 26> kTimeWords = {
    "trend", "trends", "trending", "monthly", "weekly", "daily", "yearly", "quarterly", "annual", "annually",
    "lately", "recent", "recently", "growth", "growing", "month", "months", "week", "weeks", "year",
    "years", "quarter", "seasonal", "seasonality", "history", "historical"};

bool one_of(std::string_view word, std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool measure_word(std::string_view term) { return one_of(term, kMeasureWords); }

// A time word, or a year from 1900 to 2099 written out ("2024").
bool time_word(std::string_view term) {
    if (term.size() == 4 && (term.starts_with("19") || term.starts_with("20")) &&
        std::all_of(term.begin(), term.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    return one_of(term, kTimeWords);
}

bool measure_column(std::string_view name, std::string_view type) {
    const std::string lowered_type = unicode_lower(type);
    if (!numeric_type(lowered_type)) return false;
    const std::string n = unicode_lower(name);
    if (key_like(n)) return false;
    bool found = false;
    for_each_piece(n, [&](std::string_view piece) { found = found || one_of(piece, kMeasureColumnWords); });
    return found;
}

std::vector<PruneTable> read_tables(const SchemaValue& schema, Vocabulary& vocabulary) {
    std::vector<PruneTable> tables;
    tables.reserve(schema.tables.size());
    std::vector<std::uint32_t> ids;
    auto add_to = [&](std::vector<std::uint32_t>& out) {
        return [&](std::string_view piece) {
            std::uint32_t id = vocabulary.intern(piece);
            if (id != Vocabulary::kStopWord) out.push_back(id);
        };
    };
    for (const SchemaTableValue& entry : schema.tables) {
        if (!entry.name || entry.name->empty()) continue;
        PruneTable table;
        table.name = *entry.name;
        ids.clear();
        for_each_piece(table.name, add_to(ids));
        if (entry.description) for_each_piece(*entry.description, add_to(ids));
        table.columns.reserve(entry.columns.size());
        table.column_terms.reserve(entry.columns.size() * 2);
        for (const SchemaColumnValue& item : entry.columns) {
            if (!item.name || item.name->empty()) continue;
            PruneColumn column;
            column.name = *item.name;
            // The prompt shows the engine's own type words, so they are the ones scored.
            const std::optional<std::string>& type = item.prompt_type();
            column.data_type = type ? std::string_view(*type) : std::string_view("unknown");
            column.first_term = static_cast<std::uint32_t>(table.column_terms.size());
            for_each_piece(column.name, add_to(table.column_terms));
            for_each_piece(column.data_type, add_to(table.column_terms));
            if (item.description) for_each_piece(*item.description, add_to(table.column_terms));
            column.end_term = static_cast<std::uint32_t>(table.column_terms.size());
            const auto position = static_cast<std::uint32_t>(table.columns.size());
            if (measure_column(column.name, column.data_type)) table.measure_columns.push_back(position);
            if (time_like(unicode_lower(column.name), unicode_lower(column.data_type)))
                table.time_columns.push_back(position);
            table.columns.push_back(std::move(column));
        }
        ids.insert(ids.end(), table.column_terms.begin(), table.column_terms.end());
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        table.term_ids = ids;
        std::sort(ids.begin(), ids.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return vocabulary.text(a) < vocabulary.text(b); });
        table.terms = ids;
        tables.push_back(std::move(table));
    }
    return tables;
}

// The terms of every table, built once per schema value: only the question's
// own terms change from call to call.
struct PruneIndex {
    Vocabulary vocabulary;
    std::vector<PruneTable> tables;
};

PruneIndex build_prune_index(const SchemaValue& schema) {
    PruneIndex index;
    index.tables = read_tables(schema, index.vocabulary);
    return index;
}

bool column_has_term(const PruneTable& table, const PruneColumn& column, std::uint32_t id) {
    auto first = table.column_terms.begin() + column.first_term, last = table.column_terms.begin() + column.end_term;
    return std::find(first, last, id) != last;
}

Terms goal_terms(const SchemaPruneRequest& request) {
    Terms goal;
    append_terms(request.goal, goal);
    normalise(goal);
    std::size_t visited = 0;
    for (const auto& [key, value] : request.synonyms) {
        if (visited++ == kMaxSynonyms) break;
        if (!has_term(goal, key)) continue;
        append_terms(value, goal);
        normalise(goal);
    }
    return goal;
}

bool pinned_table(std::string_view name, const SchemaPruneRequest& request) {
    for (const std::string& pin : request.pinned_tables)
        if (ascii_iequals(pin, name)) return true;
    return false;
}

bool pinned_through_column(std::string_view name, const SchemaPruneRequest& request) {
    for (const std::string& pin : request.pinned_columns) {
        std::size_t dot = pin.find('.');
        if (dot != std::string::npos && ascii_iequals(std::string_view(pin).substr(0, dot), name)) return true;
    }
    return false;
}

bool key_like(std::string_view n) {
    return n.ends_with("_id") || (n.ends_with("id") && n.size() <= 5) || n.ends_with("_key") ||
           n.ends_with("_pk") || n.ends_with("_fk");
}

bool time_like(std::string_view n, std::string_view lowered_type) {
    for (std::string_view word : {"date", "time", "timestamp", "created", "updated"})
        if (n.find(word) != std::string_view::npos) return true;
    return lowered_type.find("timestamp") != std::string_view::npos ||
           lowered_type.find("date") != std::string_view::npos;
}

bool numeric_type(std::string_view lowered_type) {
    const std::string normalised = normalized_type_name(lowered_type);
    return normalised == "int" || normalised == "float" || normalised == "decimal";
}

//! What a goal asks for beyond its words: an amount, a movement over time.
struct GoalIntent {
    bool measure = false;
    bool time = false;
};

// `goal_ids` holds the id of each goal term the schema has; a goal term
// outside the vocabulary matches no column.
Json pruned_columns(const PruneTable& table, const std::vector<std::uint32_t>& goal_ids,
                    const SchemaPruneRequest& request, const GoalIntent& intent) {
    std::vector<RankedColumn> ranked;
    ranked.reserve(table.columns.size());
    auto listed = [](const std::vector<std::uint32_t>& positions, std::size_t i) {
        return std::find(positions.begin(), positions.end(), static_cast<std::uint32_t>(i)) != positions.end();
    };
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const PruneColumn& column = table.columns[i];
        RankedColumn entry{&column, 0, false};
        for (std::uint32_t g : goal_ids)
            if (column_has_term(table, column, g)) add_saturating(entry.score, 2);
        if (intent.measure && listed(table.measure_columns, i)) add_saturating(entry.score, 2);
        if (intent.time && listed(table.time_columns, i)) add_saturating(entry.score, 2);
        std::string qualified;
        qualified.reserve(table.name.size() + 1 + column.name.size());
        qualified.append(table.name).append(".").append(column.name);
        for (const std::string& pin : request.pinned_columns)
            if (ascii_iequals(pin, qualified) || ascii_iequals(pin, column.name)) entry.keep = true;
        const bool pinned = entry.keep;
        const std::string lowered_type = unicode_lower(column.data_type);
        if (!entry.keep) {
            std::string n = unicode_lower(column.name);
            entry.keep = key_like(n) || time_like(n, lowered_type);
        }
        entry.rank = entry.score > 0 || pinned ? 0 : entry.keep ? 1 : numeric_type(lowered_type) ? 2 : 3;
        ranked.push_back(entry);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const RankedColumn& a, const RankedColumn& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.column->name < b.column->name;
    });
    if (ranked.size() > kMaxColumns) {
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const RankedColumn& a, const RankedColumn& b) { return a.rank < b.rank; });
        ranked.resize(kMaxColumns);
    }
    Json columns = Json::array();
    for (const RankedColumn& entry : ranked) {
        Json column = Json::object();
        column["name"] = std::string(entry.column->name);
        column["data_type"] = std::string(entry.column->data_type);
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
    return std::set<std::string>(terms.begin(), terms.end());
}

PrunedSchemaContext prune_schema_for_goal(std::string_view schema_json, const SchemaPruneRequest& request) {
    return prune_schema_value_for_goal(read_schema_value(std::string(schema_json)), request);
}

PrunedSchemaContext prune_schema_value_for_goal(const SchemaValue& schema, const SchemaPruneRequest& request) {
    Json engine_kind = schema.engine_kind;
    const std::shared_ptr<const PruneIndex> index =
        schema.derived.get<PruneIndex>([&] { return build_prune_index(schema); });
    const Vocabulary& vocabulary = index->vocabulary;
    const std::vector<PruneTable>& tables = index->tables;
    Terms goal = goal_terms(request);
    std::vector<std::optional<std::uint32_t>> goal_id(goal.size());
    std::vector<std::uint32_t> goal_ids;
    for (std::size_t i = 0; i < goal.size(); ++i)
        if ((goal_id[i] = vocabulary.find(goal[i]))) goal_ids.push_back(*goal_id[i]);

    GoalIntent intent;
    for (const std::string& g : goal) {
        intent.measure = intent.measure || measure_word(g);
        intent.time = intent.time || time_word(g);
    }
    // What each goal term is, worked out once rather than once per table.
    enum class Shape : std::uint8_t { none, measure, time };
    std::vector<Shape> shape(goal.size(), Shape::none);
    for (std::size_t i = 0; i < goal.size(); ++i)
        shape[i] = measure_word(goal[i]) ? Shape::measure : time_word(goal[i]) ? Shape::time : Shape::none;
    // Whether a term holds a goal term or is held by it; tables share most of
    // their terms, so each pair is tested once per call.
    std::vector<std::vector<std::int8_t>> partial(goal.size());
    auto partial_match = [&](std::size_t i, std::uint32_t id) {
        auto& known = partial[i];
        if (known.empty()) known.assign(vocabulary.size(), -1);
        if (known[id] < 0) {
            const std::string& t = vocabulary.text(id);
            const std::string& g = goal[i];
            known[id] = t.find(g) != std::string::npos || g.find(t) != std::string::npos ? 1 : 0;
        }
        return known[id] == 1;
    };

    // The table's score; its reasons too when `matched` is given (only the
    // kept tables need them).
    auto score_of = [&](const PruneTable& table, std::vector<std::string>* matched) {
        std::uint32_t score = 0;
        for (std::size_t i = 0; i < goal.size(); ++i) {
            const std::string& g = goal[i];
            if (goal_id[i] && std::binary_search(table.term_ids.begin(), table.term_ids.end(), *goal_id[i])) {
                add_saturating(score, 3);
                if (matched) matched->push_back(g);
                continue;
            }
            // A measure or time word finds the columns that hold one, whatever
            // they are called: "revenue" the price and units, "monthly" the date.
            const std::vector<std::uint32_t>* shaped = shape[i] == Shape::measure ? &table.measure_columns
                                                       : shape[i] == Shape::time  ? &table.time_columns
                                                                                  : nullptr;
            if (shaped && !shaped->empty()) {
                add_saturating(score, 3);
                if (matched) matched->push_back(fmt::format("{}~{}", g, table.columns[shaped->front()].name));
                continue;
            }
            for (std::uint32_t id : table.terms) {
                if (partial_match(i, id)) {
                    add_saturating(score, 1);
                    if (matched) matched->push_back(fmt::format("{}~{}", g, vocabulary.text(id)));
                    break;
                }
            }
        }
        if (pinned_table(table.name, request) || pinned_through_column(table.name, request))
            add_saturating(score, kPinBoost);
        return score;
    };

    std::vector<RankedTable> ranked;
    ranked.reserve(tables.size());
    bool any_score = false;
    for (const PruneTable& table : tables) {
        RankedTable entry{&table, score_of(table, nullptr), static_cast<std::uint32_t>(ranked.size())};
        any_score = any_score || entry.score > 0;
        ranked.push_back(entry);
    }
    // Only the best few are kept: they are put first, in full rank order.
    const std::size_t head = std::min(ranked.size(), kMaxTables);
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(head), ranked.end(), ranks_before);

    PrunedSchemaContext result;
    std::vector<const PruneTable*> kept;
    if (any_score) {
        for (std::size_t i = 0; i < head; ++i)
            if (ranked[i].score > 0) kept.push_back(ranked[i].table);
    } else {
        for (std::size_t i = 0; i < tables.size() && i < kMaxTables; ++i) kept.push_back(&tables[i]);
    }
    std::set<std::string_view> kept_names;
    for (const PruneTable* table : kept) {
        result.kept_tables.emplace_back(table->name);
        kept_names.insert(table->name);
    }
    // Every table of a kept name gets its reason, in rank order (a later one
    // of the same name has the last word).
    std::vector<RankedTable> reasoned;
    for (const RankedTable& entry : ranked)
        if (kept_names.contains(entry.table->name)) reasoned.push_back(entry);
    std::sort(reasoned.begin(), reasoned.end(), ranks_before);
    for (const PruneTable& table : tables)
        if (!kept_names.contains(table.name)) result.dropped_tables.emplace_back(table.name);
    for (const RankedTable& entry : reasoned) {
        const std::string name(entry.table->name);
        std::vector<std::string> matched;
        (void)score_of(*entry.table, &matched);
        if (!matched.empty())
            result.reasons[name] = fmt::format("matched [{}]", join(matched, ", "));
        else if (pinned_table(name, request))
            result.reasons[name] = "pinned by caller";
        else
            result.reasons[name] = fmt::format("fallback (alphabetical, score={})", entry.score);
    }

    Json out_tables = Json::array();
    for (const PruneTable* table : kept) {
        Json item = Json::object();
        item["name"] = std::string(table->name);
        item["columns"] = pruned_columns(*table, goal_ids, request, intent);
        out_tables.push_back(std::move(item));
    }
    Json out = Json::object();
    out["engine_kind"] = std::move(engine_kind);
    out["tables"] = std::move(out_tables);
    result.schema_json = out.dump(-1, ' ', false, Json::error_handler_t::replace);

    std::size_t k = result.kept_tables.size(), d = result.dropped_tables.size();
    if (k == 0) {
        result.summary = "No tables matched; the SQL generator has limited context.";
    } else {
        result.summary = fmt::format("Schema grounding retained {} table(s): {}", k, join(result.kept_tables, ", "));
        if (d >= 1) result.summary += fmt::format(". Pruned {} additional table(s) to keep the prompt focused.", d);
    }
    return result;
}

}  // namespace korvu
