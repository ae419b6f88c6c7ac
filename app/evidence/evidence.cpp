/*
 * Turns a question and its schema into a ranked pack of graph nodes, edges and summary text, cut
 * to a node budget. One Work value passes through three stages in fixed order. The first prunes
 * the schema and scores tables, catalog datasets and pipelines as candidates. The second infers
 * foreign keys near the best tables, adding neighbours and the bridge tables on join paths of two
 * to four hops. The third ranks and cuts the candidates, then filters edges, statistics and join
 * paths against the survivors; it moves data out of Work, so nothing can follow it.
 */
#include "app/evidence/evidence.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <span>

#include "app/schema_pruning/schema_pruning.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

using Kind = RetrievalReason::Kind;

// Applies when a request's max_nodes is 0, which means no preference and not an empty pack.
constexpr std::size_t kDefaultBudget = 48;
// A table that pruning dropped needs this much similarity to come back, more than kBoostSimilarity
// asks of a table that was kept: at 0.6 a kept table is boosted while a dropped one stays out.
constexpr float kReaddSimilarity = 0.65f;
constexpr float kBoostSimilarity = 0.5f;
// Counted in hops, not tables. Four hops join five tables, so the path buffer in stage_two holds
// kLongestPath + 1 nodes.
constexpr std::uint64_t kLongestPath = 4;
// The hops of a longer path share this fixed weight; an edge made straight from an inferred key
// carries that key's confidence instead.
constexpr float kPathEdgeWeight = 0.7f;
constexpr double kSkewMark = 0.5;
constexpr std::size_t kTopValuesShown = 3;
// Join paths are searched between at most this many candidate tables, the
// best ranked, whatever budget a caller asks for: a path between two tables
// that cannot both be in the pack adds nothing to it.
constexpr std::size_t kMaxPathEnds = 256;

// Candidate nodes by node key. Iteration follows first insertion and a
// replacement keeps its place, so equal scores rank the same way every run.
class Candidates {
public:
    // The key is computed before the node is moved from. A second put under the same key
    // overwrites the whole entry, score and reasons included, which is why stage_two tests for
    // presence before it adds a neighbour or a bridge.
    void put(ScoredNode node) {
        auto [it, fresh] = index_.try_emplace(node_key(node.node.node), nodes_.size());
        if (fresh) nodes_.push_back(std::move(node));
        else nodes_[it->second] = std::move(node);
    }
    // The pointer leads into a vector that put may reallocate, so use it before the next put. Hold
    // a position where the reference has to last longer.
    ScoredNode* find(const std::string& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &nodes_[it->second];
    }
    bool contains(const std::string& key) const { return index_.contains(key); }
    //! Positions stay valid: entries are replaced in place and never removed.
    std::optional<std::size_t> position(const std::string& key) const {
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        return it->second;
    }
    ScoredNode& at(std::size_t position) { return nodes_[position]; }
    // Hands out the list itself. Reordering or removing entries through it would leave index_ with
    // wrong positions; stage_three moves the list out before sorting and looks nothing up
    // afterwards.
    std::vector<ScoredNode>& nodes() { return nodes_; }

private:
    std::vector<ScoredNode> nodes_;
    std::unordered_map<std::string, std::size_t> index_;
};

std::string table_key(std::string_view name) { return fmt::format("table:{}", name); }

// The pack's order: pinned first, then the higher score; ties keep their order.
bool ranks_before(const ScoredNode& a, const ScoredNode& b) {
    bool a_pinned = a.has_reason(Kind::Pinned), b_pinned = b.has_reason(Kind::Pinned);
    if (a_pinned != b_pinned) return a_pinned;
    // Equal scores compare false both ways, so it takes a stable sort to keep them in order of
    // first insertion.
    return a.score > b.score;
}

// Positions of the `limit` best-ranked table candidates, in candidate order.
std::vector<std::size_t> best_tables(const std::vector<ScoredNode>& nodes, std::size_t limit) {
    std::vector<std::size_t> tables;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].node.node.kind == GraphNodeKind::Table) tables.push_back(i);
    if (tables.size() <= limit) return tables;
    std::stable_sort(tables.begin(), tables.end(),
                     [&](std::size_t a, std::size_t b) { return ranks_before(nodes[a], nodes[b]); });
    tables.resize(limit);
    // Back to candidate order after the cut. With a limit of 2 and unpinned scores 0.5, 0.2 and
    // 0.9, ranking gives positions 2, 0, 1, the cut leaves 2, 0 and the result is 0, 2.
    std::sort(tables.begin(), tables.end());
    return tables;
}

GraphNodeRef table_ref(std::string id) { return {GraphNodeKind::Table, std::move(id)}; }

bool is_alnum(UChar32 c) {
    // U8_NEXT reports ill-formed UTF-8 as a negative value, so broken bytes act as separators in
    // question_tokens.
    if (c < 0) return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Null stands for a non-object, a missing key and a value that is not a string, so callers have
// one test to make. The pointer leads into the object and lasts only while that member stays where
// it is.
const std::string* text_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// Outside JSON, or an empty object when it is not JSON or nests too deep.
Json read_json_or_empty_object(std::string_view text) {
    Json parsed = parse_outside_json_or_discarded(text);
    if (parsed.is_discarded()) return Json::object();
    return parsed;
}

// Whole percent for the summary text: 0.125 gives 12.5 and rounds to 13. NaN becomes 0 and results
// outside the int64 range saturate, so the final cast is defined for whatever a sample ratio
// holds.
std::int64_t percent(double ratio) {
    double value = std::round(ratio * 100.0);  // halves away from zero
    if (std::isnan(value)) return 0;
    // As a double this literal is 2^63, one more than the largest int64, so equality must saturate
    // too.
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Backslashes are doubled as well as quotes escaped; otherwise a preview ending in a backslash
// would seem to escape the closing quote.
std::string quoted_preview(std::string_view preview) {
    std::string out = "\"";
    for (char c : preview) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    out += '"';
    return out;
}

// Section headings start with a newline of their own, so after this call a heading follows
// non-empty text with one blank line between, whether or not that text ended its last line.
void end_line(std::string& text) {
    if (!text.empty() && text.back() != '\n') text += '\n';
}

// The working state that the three stages hand on.
// The lineage paths of a call as runs of graph nodes in one flat list: a
// schema of hundreds of joined tables yields a path for most pairs, and most
// of them end at tables the budget cuts, so steps, texts and edges are made
// only for the paths that survive.
struct IdPaths {
    std::vector<index::LineageNode> nodes;
    std::vector<std::uint32_t> ends;  //!< path i is nodes[ends[i-1] (0 for the first), ends[i])

    std::size_t size() const { return ends.size(); }
    // Adding paths of 3 and then 4 nodes leaves ends as 3, 7, so path(1) starts at node 3 and has
    // 7 - 3 = 4 nodes. The span points into nodes, so a later add may invalidate it.
    std::span<const index::LineageNode> path(std::size_t i) const {
        std::uint32_t first = i == 0 ? 0 : ends[i - 1];
        return {nodes.data() + first, ends[i] - first};
    }
    void add(std::span<const index::LineageNode> path) {
        nodes.insert(nodes.end(), path.begin(), path.end());
        ends.push_back(static_cast<std::uint32_t>(nodes.size()));
    }
};

// Serves a single request: the first two stages fill it and stage_three moves members out of it.
// The names ending in _lower hold ASCII-lower spellings, and lookups in them must lower the name
// first.
struct Work {
    EvidenceRequest request;
    SharedSchema schema;  //!< the request's schema, read once; none when the request has none
    std::size_t budget = kDefaultBudget;
    Candidates candidates;
    std::vector<GraphEdge> edges;  //!< stage 1 and the direct keys; path edges follow them
    std::vector<std::string> tokens;
    std::set<std::string> pinned_lower;
    std::set<std::string> kept_lower;
    // Tables that pruning dropped and similarity brought back, by lower-case name. Once this has
    // an entry, pruned_text no longer matches the pack and stage_three writes out pruned_schema
    // instead.
    std::set<std::string> similarity_added;
    std::map<std::string, std::string> table_by_lower;  //!< table candidates' names by ASCII-lower name, first kept
    Json pruned_schema = Json::object();
    // The tables pruning kept, followed by those similarity brought back. Their order here is the
    // order they become candidates, and so settles ties in rank.
    std::vector<Json> schema_tables;
    std::string pruned_text;
    std::string pruned_summary;
    std::vector<std::string> dropped_tables;
    std::vector<FkCandidate> keys;        //!< the inferred keys near the question's tables
    std::vector<std::uint32_t> key_edges; //!< keys that gave a direct edge, in order; their edges follow `edges`
    LineageAdjacency adjacency;
    IdPaths lineage_paths;
};

// The table's columns as the node shows them: each tagged one with the
// class the PII scan gave it, so an assistant knows which values are personal.
Json node_columns(const Json& table, const std::map<std::string, std::string>* tagged) {
    auto columns = table.find("columns");
    if (columns == table.end()) return Json(nullptr);
    // Tags go on a copy, so the pii_class members appear in the node's attributes and not in the
    // pruned schema that the pack also carries.
    Json out = *columns;
    if (tagged == nullptr || !out.is_array()) return out;
    for (Json& column : out) {
        const std::string* name = text_member(column, "name");
        if (name == nullptr) continue;
        if (auto it = tagged->find(ascii_lower(*name)); it != tagged->end()) column["pii_class"] = it->second;
    }
    return out;
}

// The share of the question's words that the table's name holds, with a
// word that is one of its columns' names counting half: two tables the
// question does not name apart by what they hold.
float table_relevance(const Json& table, std::string_view lower_name, const std::vector<std::string>& tokens) {
    // Without words there is nothing to share out, and the division below would be by zero.
    if (tokens.empty()) return 0;
    std::set<std::string> column_words;
    if (auto columns = table.find("columns"); columns != table.end() && columns->is_array())
        for (const Json& column : *columns)
            if (const std::string* name = text_member(column, "name"))
                for (const std::string& word : question_tokens(*name)) column_words.insert(word);
    float hits = 0;
    for (const std::string& token : tokens) {
        // A name matches on a substring, a column on a whole word, and a token that does both
        // counts once at full weight. For the tokens orders and region, table orders with a column
        // region_id scores (1 + 0.5) / 2 = 0.75.
        if (lower_name.find(token) != std::string_view::npos) hits += 1.0f;
        else if (column_words.contains(token)) hits += 0.5f;
    }
    return std::clamp(hits / static_cast<float>(tokens.size()), 0.0f, 1.0f);
}

// Makes a candidate of each named entry in schema_tables; unnamed ones are skipped because the
// name is the node's id. It relies on the tokens, pinned names and similarity_added that stage_one
// has set by then.
void add_table_candidates(Work& w) {
    for (const Json& table : w.schema_tables) {
        const std::string* name = text_member(table, "name");
        if (name == nullptr) continue;
        std::string lower = ascii_lower(*name);
        w.table_by_lower.try_emplace(lower, *name);
        Json attributes = Json::object();
        auto tagged = w.request.pii_classes.find(lower);
        attributes["columns"] = node_columns(table, tagged == w.request.pii_classes.end() ? nullptr : &tagged->second);

        const float lexical = table_relevance(table, lower, w.tokens);
        std::optional<float> similarity;
        if (auto it = w.request.table_similarity.find(lower); it != w.request.table_similarity.end())
            similarity = it->second;
        bool readded = w.similarity_added.contains(lower);

        // The first claim that holds wins: a pin, then shared words, then the similarity that
        // brought the table back, then fallback. It supplies the starting score, and the catalog
        // step later checks for the fallback reason before borrowing a table's score.
        RetrievalReason first = w.pinned_lower.contains(lower) ? RetrievalReason::pinned()
                                : lexical > 0                  ? RetrievalReason::lexical(lexical)
                                : readded                      ? RetrievalReason::embedding(similarity.value_or(0))
                                                               : RetrievalReason::fallback();
        ScoredNode node{{table_ref(*name), *name, std::move(attributes)}, first.base_score(), {first}};
        if (similarity && !readded && *similarity >= kBoostSimilarity) {
            node.reasons.push_back(RetrievalReason::embedding(*similarity));
            // Similarity can raise a score but not lower it: with a similarity of 0.6, a starting
            // score of 0.3 becomes 0.6 and one of 0.8 stays.
            node.score = std::max(node.score, *similarity);
        }
        w.candidates.put(std::move(node));
    }
}

// Adds datasets tied to the question and links them to their tables. It has to follow
// add_table_candidates, since it reads table scores and tests which tables are candidates.
void add_catalog_candidates(Work& w) {
    for (const CatalogEvidenceEntry& entry : w.request.catalog_entries) {
        std::string lower = ascii_lower(entry.name);
        // A dataset enters if pruning kept a table of its own name or of its bound name, or if a
        // question word occurs in its name. A table brought back by similarity is not in
        // kept_lower, so it does not admit its dataset this way.
        bool kept = w.kept_lower.contains(lower) ||
                    (entry.engine_table_binding && w.kept_lower.contains(ascii_lower(*entry.engine_table_binding)));
        bool lexical = std::any_of(w.tokens.begin(), w.tokens.end(),
                                   [&](const std::string& t) { return lower.find(t) != std::string::npos; });
        if (!kept && !lexical) continue;
        Json attributes = Json::object();
        attributes["layer"] = entry.layer;
        attributes["sink_uri"] = entry.sink_uri;
        attributes["engine_table_binding"] =
            entry.engine_table_binding ? Json(*entry.engine_table_binding) : Json(nullptr);
        GraphNodeRef ref{GraphNodeKind::CatalogDataset, entry.dataset_id};
        // An empty binding counts as none, and the dataset's own name then stands in as the
        // table's. The reference leads into the request, which outlives the loop.
        const std::string& bound = entry.engine_table_binding && !entry.engine_table_binding->empty()
                                       ? *entry.engine_table_binding
                                       : entry.name;
        // A dataset is as relevant as what the question says of its name or
        // of the table it is: registration alone tells no two apart.
        std::vector<RetrievalReason> reasons{RetrievalReason::catalog_registered()};
        float score = 0;
        if (!w.tokens.empty()) {
            std::size_t hits = 0;
            for (const std::string& token : w.tokens)
                if (lower.find(token) != std::string::npos) ++hits;
            if (hits > 0) {
                // The share of the question's words found in the name: two of four tokens give
                // 0.5. Unlike for tables, columns play no part here.
                score = std::clamp(static_cast<float>(hits) / static_cast<float>(w.tokens.size()), 0.0f, 1.0f);
                reasons.push_back(RetrievalReason::lexical(score));
            }
        }
        // The detour through table_by_lower finds the table's own spelling, so the binding may
        // differ from it in letter case. A table with the fallback reason lends no score, as it is
        // there without a link to the question.
        if (auto name = w.table_by_lower.find(ascii_lower(bound)); name != w.table_by_lower.end())
            if (const ScoredNode* table = w.candidates.find(table_key(name->second));
                table != nullptr && !table->has_reason(Kind::Fallback))
                score = std::max(score, table->score);
        // Reached when the dataset's name shares no word with the question and no table lent a
        // score above zero; it then ranks level with a fallback table's starting score.
        if (score == 0) score = RetrievalReason::fallback().base_score();
        w.candidates.put({{ref, entry.name, std::move(attributes)}, score, std::move(reasons)});

        if (w.candidates.contains(table_key(bound)))
            w.edges.push_back({GraphEdgeKind::PipelineProduces, ref, table_ref(bound), 1.0f, Json::object()});
    }
}

// Follows the catalog step because a pipeline gets in solely through its output dataset: without
// one, or with one that is no candidate, it is passed over. Question words in the pipeline's own
// name are not looked at.
void add_pipeline_candidates(Work& w) {
    for (const PipelineEvidenceEntry& pipeline : w.request.pipelines) {
        if (!pipeline.output_dataset_id) continue;
        GraphNodeRef dataset{GraphNodeKind::CatalogDataset, *pipeline.output_dataset_id};
        if (!w.candidates.contains(node_key(dataset))) continue;
        GraphNodeRef ref{GraphNodeKind::Pipeline, pipeline.pipeline_id};
        RetrievalReason reason = RetrievalReason::lineage_hop(*pipeline.output_dataset_id, 1);
        w.candidates.put({{ref, pipeline.name, Json::object()}, reason.base_score(), {reason}});
        w.edges.push_back({GraphEdgeKind::PipelineProduces, ref, dataset, 1.0f, Json::object()});
    }
}

// Settles the budget, prunes the schema, brings similar tables back and makes the first
// candidates. The lower-case sets and tokens are filled before the add functions run, as those
// read them from Work.
void stage_one(Work& w) {
    const EvidenceRequest& r = w.request;
    if (r.max_nodes != 0) w.budget = r.max_nodes;
    std::vector<std::string> kept_tables;
    // A schema that is already shared takes precedence over schema_json. With neither, w.schema
    // stays empty, pruning is skipped and stage_two returns at once.
    if (r.schema) w.schema = r.schema;
    else if (r.schema_json) w.schema = share_schema(*r.schema_json);
    if (w.schema && !w.schema->text.empty()) {
        SchemaPruneRequest prune{.goal = r.question, .synonyms = r.synonyms, .pinned_tables = r.pinned_tables};
        PrunedSchemaContext pruned = prune_schema_value_for_goal(*w.schema, prune);
        w.pruned_text = std::move(pruned.schema_json);
        w.pruned_summary = std::move(pruned.summary);
        w.dropped_tables = std::move(pruned.dropped_tables);
        kept_tables = std::move(pruned.kept_tables);
    }
    w.tokens = question_tokens(r.question);
    for (const std::string& pin : r.pinned_tables) w.pinned_lower.insert(ascii_lower(pin));
    for (const std::string& kept : kept_tables) w.kept_lower.insert(ascii_lower(kept));

    w.pruned_schema = read_json_or_empty_object(w.pruned_text);
    // Text that parses as an array or a plain value gets past the reader, but setting the tables
    // member by key further down needs an object.
    if (!w.pruned_schema.is_object()) w.pruned_schema = Json::object();
    if (auto tables = w.pruned_schema.find("tables"); tables != w.pruned_schema.end() && tables->is_array())
        w.schema_tables.assign(tables->begin(), tables->end());

    if (!r.table_similarity.empty() && w.schema) {
        // Names are gathered from the pruned tables themselves, in lower case, so that a table
        // which survived is not appended a second time by its similarity.
        std::set<std::string> kept_names;
        for (const Json& table : w.schema_tables)
            if (const std::string* name = text_member(table, "name")) kept_names.insert(ascii_lower(*name));
        const std::size_t pruned_count = w.schema_tables.size();
        for (std::size_t i = 0; i < w.schema->tables.size(); ++i) {
            const std::optional<std::string>& name = w.schema->tables[i].name;
            if (!name) continue;
            std::string lower = ascii_lower(*name);
            if (kept_names.contains(lower)) continue;
            auto similarity = r.table_similarity.find(lower);
            // Written as a negated >= so that a NaN similarity, which fails every comparison, is
            // turned away as well.
            if (similarity == r.table_similarity.end() || !(similarity->second >= kReaddSimilarity)) continue;
            w.similarity_added.insert(lower);
            w.schema_tables.push_back(w.schema->table_object(i));
        }
        if (!w.similarity_added.empty() && w.schema_tables.size() > pruned_count)
            w.pruned_schema["tables"] = Json(w.schema_tables);
    }

    // The order is fixed: datasets borrow scores from table candidates, and pipelines look for
    // their dataset among the candidates.
    add_table_candidates(w);
    add_catalog_candidates(w);
    add_pipeline_candidates(w);
}

// Breadth-first from one node up to the longest path: the parent of every
// node reached, so one search serves every pair that starts here. The
// buffers live across searches; only the nodes a search reached are reset.
class Reach {
public:
    explicit Reach(std::size_t node_count) : parent_(node_count, 0), depth_(node_count, 0), reached_(node_count, 0) {}

    void search(const index::LineageGraph& graph, index::LineageNode start, std::uint64_t max_hops) {
        // Clears the flags through the old queue, so it must come before that queue is
        // overwritten. Old parents and depths stay behind, which makes parent() and depth()
        // meaningful only for nodes that reached() confirms.
        for (index::LineageNode v : queue_) reached_[v] = 0;
        queue_.assign(1, start);
        reached_[start] = 1;
        depth_[start] = 0;
        const auto& offsets = graph.offsets();
        const auto& targets = graph.targets();
        // The queue grows inside the loop, so it is walked by index; a reallocation would break
        // iterators. Nodes are not popped, because the next search needs the full list for its
        // reset.
        for (std::size_t head = 0; head < queue_.size(); ++head) {
            index::LineageNode u = queue_[head];
            // A node at the limit counts as reached but is not expanded: with max_hops 4, depth 4
            // is included and depth 5 is not.
            if (depth_[u] >= max_hops) continue;
            // The neighbours of u are the slice of targets from offsets[u] up to, not including,
            // offsets[u + 1]; equal offsets mean it has none.
            for (std::uint32_t e = offsets[u]; e < offsets[u + 1]; ++e) {
                index::LineageNode v = targets[e];
                if (reached_[v]) continue;
                reached_[v] = 1;
                parent_[v] = u;
                depth_[v] = depth_[u] + 1;
                queue_.push_back(v);
            }
        }
    }
    bool reached(index::LineageNode v) const { return reached_[v] != 0; }
    index::LineageNode parent(index::LineageNode v) const { return parent_[v]; }
    std::uint64_t depth(index::LineageNode v) const { return depth_[v]; }

private:
    std::vector<index::LineageNode> parent_;
    std::vector<std::uint64_t> depth_;
    std::vector<std::uint8_t> reached_;
    std::vector<index::LineageNode> queue_;  //!< the last search's nodes, in the order reached
};

LineageStep step_of(const LineageAdjacency& adjacency, index::LineageNode from, index::LineageNode to,
                    std::uint8_t kind) {
    const auto& graph = adjacency.graph;
    LineageStep step;
    step.from = from < graph.node_count() ? graph.node_name(from) : std::string();
    step.to = to < graph.node_count() ? graph.node_name(to) : std::string();
    // The pair is ordered. build_lineage_adjacency stores both directions with the columns
    // swapped, so a step reads correctly whichever way a path crosses the key.
    if (auto it = adjacency.join_columns.find({from, to}); it != adjacency.join_columns.end()) {
        step.from_column = it->second.first;
        step.to_column = it->second.second;
    }
    step.kind = kind;
    return step;
}

GraphEdge soft_fk_edge(const FkCandidate& key) {
    Json payload = Json::object();
    payload["from_column"] = key.from_column;
    payload["to_column"] = key.to_column;
    payload["reason"] = key.reason;
    return {GraphEdgeKind::SoftFk, table_ref(key.from_table), table_ref(key.to_table), key.confidence,
            std::move(payload)};
}

// Works in two passes. The first turns inferred keys into neighbour candidates and a list of
// direct edges; the second builds a graph of the keys and records join paths between pairs of
// ranked tables, adding the tables in between. Nothing is cut here, so candidates may exceed the
// budget until stage_three.
void stage_two(Work& w) {
    if (!w.schema) return;
    // Keys are inferred only around the tables the pack can hold: the
    // question's own tables up to the budget and their neighbours by name.
    // Over the whole schema they would grow with the square of its tables.
    std::set<std::string> seeds;
    for (std::size_t i : best_tables(w.candidates.nodes(), w.budget))
        seeds.insert(w.candidates.at(i).node.node.id);
    w.keys = infer_foreign_keys_near(*w.schema, seeds);
    const std::vector<FkCandidate>& keys = w.keys;
    for (std::uint32_t k = 0; k < keys.size(); ++k) {
        const FkCandidate& key = keys[k];
        bool from_present = w.candidates.contains(table_key(key.from_table));
        bool to_present = w.candidates.contains(table_key(key.to_table));
        // Neither table is a candidate, so the key says nothing about the pack. Neighbours join as
        // the loop runs, so an earlier key can bring in the table that makes a later one count.
        if (!from_present && !to_present) continue;
        if (from_present && !to_present) {
            // The reason names the column on the side already present, the one that led to the
            // neighbour.
            RetrievalReason reason = RetrievalReason::inferred_fk_neighbor(key.from_column);
            w.candidates.put({{table_ref(key.to_table), key.to_table, Json::object()}, reason.base_score(), {reason}});
        } else if (to_present && !from_present) {
            RetrievalReason reason = RetrievalReason::inferred_fk_neighbor(key.to_column);
            w.candidates.put(
                {{table_ref(key.from_table), key.from_table, Json::object()}, reason.base_score(), {reason}});
        }
        // Stores the index, not an edge: many of these keys may lose a table in the cut, and
        // w.keys must therefore stay unchanged until stage_three.
        w.key_edges.push_back(k);
    }
    if (keys.empty()) return;

    w.adjacency = build_lineage_adjacency(keys);
    const index::LineageGraph& graph = w.adjacency.graph;
    // Whether table:<node name> is a candidate, per graph node; bridges are
    // the only insertions from here on and they flip their own flag.
    std::vector<std::uint8_t> present(graph.node_count(), 0);
    for (index::LineageNode v = 0; v < graph.node_count(); ++v)
        present[v] = w.candidates.contains(table_key(graph.node_name(v)));

    struct PairEnd {
        std::string lower;
        std::string label;
        std::optional<index::LineageNode> node;
        std::optional<std::size_t> labelled;  //!< position of the candidate table:<label>
    };
    std::vector<PairEnd> tables;
    // Ranked again because the pass above may have added neighbours. The cap also bounds the pair
    // loops below: 256 tables make at most 256 * 255 / 2 = 32,640 pairs.
    for (std::size_t position : best_tables(w.candidates.nodes(), std::min(w.budget, kMaxPathEnds))) {
        const ScoredNode& node = w.candidates.at(position);
        std::string lower = ascii_lower(node.node.label);
        // Graph names are lower case, so the lookup has to be too. A table that no inferred key
        // mentions has no node, and the pair loops skip it.
        auto id = graph.node_id(lower);
        tables.push_back({std::move(lower), node.node.label, id, std::nullopt});
    }
    for (PairEnd& end : tables) end.labelled = w.candidates.position(table_key(end.label));
    // Each pair runs from the lower name to the higher, so a path's direction depends on the names
    // and not on how the tables happened to rank.
    std::stable_sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.lower < b.lower; });

    // Whether the candidate at a position has a lineage-hop reason; only this
    // loop adds one to the positions the pairs name.
    std::vector<std::uint8_t> hop_noted(w.candidates.nodes().size(), 0);
    for (const PairEnd& end : tables)
        if (end.labelled) hop_noted[*end.labelled] = w.candidates.at(*end.labelled).has_reason(Kind::LineageHop);

    std::array<index::LineageNode, kLongestPath + 1> chain;
    Reach reach(graph.node_count());
    // Written as i + 1 < size() because size() - 1 would wrap around on an empty list.
    for (std::size_t i = 0; i + 1 < tables.size(); ++i) {
        const PairEnd& a = tables[i];
        if (!a.node) continue;
        reach.search(graph, *a.node, kLongestPath);
        for (std::size_t j = i + 1; j < tables.size(); ++j) {
            const PairEnd& b = tables[j];
            if (!b.node || !reach.reached(*b.node)) continue;
            const auto hops = static_cast<std::uint32_t>(reach.depth(*b.node));
            // One hop is a single key and no chain. Zero hops occurs when two labels differ only
            // in letter case and so share a graph node.
            if (hops < 2) continue;
            // The search tree's way back from b, written from the far end.
            index::LineageNode v = *b.node;
            // Filled from the back, as parents lead towards a. For a, x, y, b with 3 hops it sets
            // chain[3] = b, chain[2] = y and chain[1] = x, then stops; slot 0 is set separately.
            // Slots past hops keep values from earlier pairs.
            for (std::uint32_t k = hops; k > 0; --k, v = reach.parent(v)) chain[k] = v;
            chain[0] = *a.node;
            for (std::uint32_t k = 1; k < hops; ++k) {
                index::LineageNode bridge = chain[k];
                // Another put under this key would wipe the existing candidate's score and
                // reasons. A bridge shared by several pairs therefore names just the first pair
                // that needed it.
                if (present[bridge]) continue;
                present[bridge] = 1;
                const std::string& name = graph.node_name(bridge);
                Json attributes = Json::object();
                attributes["lineage_bridge_for"] = Json::array({a.label, b.label});
                // k is the bridge's distance from a, so in a path a, x, y, b the reason for y says
                // 2 hops.
                RetrievalReason reason = RetrievalReason::lineage_hop(a.label, k);
                w.candidates.put({{table_ref(name), name, std::move(attributes)}, reason.base_score(), {reason}});
            }
            if (b.labelled && !hop_noted[*b.labelled]) {
                // Adds an explanation without touching the score, and just once per table: later
                // pairs that end here still record their path but no further reason.
                w.candidates.at(*b.labelled).reasons.push_back(RetrievalReason::lineage_hop(a.label, hops));
                hop_noted[*b.labelled] = 1;
            }
            // Must copy the nodes, since the next pair overwrites chain. A path of hops steps has
            // hops + 1 nodes.
            w.lineage_paths.add(std::span<const index::LineageNode>(chain.data(), hops + 1));
        }
    }
}

LineagePath steps_of(const LineageAdjacency& adjacency, std::span<const index::LineageNode> nodes) {
    LineagePath path;
    // Each neighbouring pair of nodes makes a step, so 4 nodes give 3 steps, and fewer than 2 give
    // an empty path.
    for (std::size_t k = 0; k + 1 < nodes.size(); ++k) path.push_back(step_of(adjacency, nodes[k], nodes[k + 1], 2));
    return path;
}

void append_column_statistics(std::string& text, const ColumnSketchMap& sketches) {
    if (sketches.empty()) return;
    end_line(text);
    text += "\nColumn statistics (sample-derived; ndv = approx distinct, null = NULL fraction):\n";
    for (const auto& [table, summaries] : sketches)
        for (const auto& s : summaries)
            text += fmt::format("- {}.{}: ndv\u2248{}, null\u2248{}% (sample={})\n", table, s.column, s.ndv_estimate,
                                percent(s.null_freq), s.total_count);
}

void append_top_values(std::string& text, const ColumnFreqMap& freqs) {
    if (freqs.empty()) return;
    end_line(text);
    bool header = false;
    for (const auto& [table, summaries] : freqs) {
        for (const auto& s : summaries) {
            if (s.top_values.empty()) continue;
            // The heading waits for the first column that has values, so a map whose summaries are
            // all empty leaves no heading without entries.
            if (!header) {
                text += "\nTop values (sample-derived; skew = top-1 / non-null):\n";
                header = true;
            }
            std::string values;
            // Shows the leading entries in the order the summary holds them, without sorting. A
            // column with a skew ratio of 0.62 ends in 62% [SKEWED]; the mark starts at kSkewMark
            // itself.
            for (std::size_t i = 0; i < s.top_values.size() && i < kTopValuesShown; ++i) {
                if (i > 0) values += ", ";
                values += quoted_preview(s.top_values[i].value_preview);
                values += fmt::format(":{}", s.top_values[i].count_estimate);
            }
            text += fmt::format("- {}.{}: top=[{}], skew\u2248{}%{}\n", table, s.column, values, percent(s.skew_ratio),
                                s.skew_ratio >= kSkewMark ? " [SKEWED]" : "");
        }
    }
}

void append_lineage_paths(std::string& text, const Work& w, const std::set<std::string>& kept_tables) {
    const index::LineageGraph& graph = w.adjacency.graph;
    std::vector<std::uint8_t> kept(graph.node_count(), 0);  // graph names are lower case already
    for (index::LineageNode v = 0; v < graph.node_count(); ++v) kept[v] = kept_tables.contains(graph.node_name(v));
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < w.lineage_paths.size(); ++i) {
        auto nodes = w.lineage_paths.path(i);
        // The two ends decide. A path whose middle table fell to the budget is still listed,
        // because its join keys remain the way to get from one kept table to the other.
        if (kept[nodes.front()] && kept[nodes.back()]) listed.push_back(i);
    }
    if (listed.empty()) return;
    end_line(text);
    text += "\nLineage paths (multi-hop FK chains; use the listed join keys):\n";
    for (std::size_t i : listed) {
        LineagePath path = steps_of(w.adjacency, w.lineage_paths.path(i));
        text += fmt::format("- {} ({})\n", join_lineage_path(path), join_with_semicolons(path));
    }
}

// Ranks and cuts first, since everything after that is filtered by what survived. The sets of kept
// keys and names are copies, so the ranked nodes can be moved into the pack at the end.
EvidencePack stage_three(Work& w) {
    // From here on w.candidates has an index without nodes and must not be queried.
    std::vector<ScoredNode> ranked = std::move(w.candidates.nodes());
    std::stable_sort(ranked.begin(), ranked.end(), ranks_before);
    if (ranked.size() > w.budget) ranked.resize(w.budget);

    EvidencePack pack;
    std::set<std::string> kept_keys;
    std::set<std::string> kept_tables;
    for (const ScoredNode& node : ranked) {
        kept_keys.insert(node_key(node.node.node));
        if (node.node.node.kind == GraphNodeKind::Table) kept_tables.insert(ascii_lower(node.node.label));
    }
    std::set<std::string, std::less<>> kept_table_ids;
    for (const ScoredNode& node : ranked)
        if (node.node.node.kind == GraphNodeKind::Table) kept_table_ids.insert(node.node.node.id);
    for (GraphEdge& edge : w.edges)
        if (kept_keys.contains(node_key(edge.from)) && kept_keys.contains(node_key(edge.to)))
            pack.edges.push_back(std::move(edge));
    // A key's payload is written only once the key is known to be in the pack.
    for (std::uint32_t k : w.key_edges) {
        const FkCandidate& key = w.keys[k];
        if (kept_keys.contains(table_key(key.from_table)) && kept_keys.contains(table_key(key.to_table)))
            pack.edges.push_back(soft_fk_edge(key));
    }
    const index::LineageGraph& graph = w.adjacency.graph;
    std::vector<std::uint8_t> kept_node(graph.node_count(), 0);
    for (index::LineageNode v = 0; v < graph.node_count(); ++v)
        kept_node[v] = kept_table_ids.contains(graph.node_name(v));
    for (std::size_t i = 0; i < w.lineage_paths.size(); ++i) {
        auto nodes = w.lineage_paths.path(i);
        for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
            // Judged hop by hop, unlike the text listing: with a, x, y, b and y cut, the edge from
            // a to x stays and the other two go.
            if (!kept_node[nodes[k]] || !kept_node[nodes[k + 1]]) continue;
            const std::string& from = graph.node_name(nodes[k]);
            const std::string& to = graph.node_name(nodes[k + 1]);
            LineageStep step = step_of(w.adjacency, nodes[k], nodes[k + 1], 2);
            Json payload = Json::object();
            payload["from_column"] = step.from_column;
            payload["to_column"] = step.to_column;
            // Gives the length of the whole path, not the hop's place in it: all three edges of a
            // four-node path carry 3.
            payload["lineage_path_hops"] = nodes.size() - 1;
            pack.edges.push_back({GraphEdgeKind::SoftFk, table_ref(from), table_ref(to), kPathEdgeWeight,
                                  std::move(payload)});
        }
    }

    // With nothing brought back, the pruner's text and dropped list still hold and pass through as
    // they are. Otherwise the schema is written out again with the added tables, and those names
    // leave the dropped list.
    if (w.similarity_added.empty()) {
        pack.pruned_schema_json = std::move(w.pruned_text);
        pack.dropped_tables = std::move(w.dropped_tables);
    } else {
        pack.pruned_schema_json = to_json_text(w.pruned_schema);
        for (std::string& name : w.dropped_tables)
            if (!w.similarity_added.contains(ascii_lower(name))) pack.dropped_tables.push_back(std::move(name));
    }

    for (const auto& [key, list] : w.request.column_sketches)
        if (is_kept_table_entry(kept_tables, key)) pack.column_sketches.emplace(key, list);
    for (const auto& [key, list] : w.request.column_freqs)
        if (is_kept_table_entry(kept_tables, key)) pack.column_freqs.emplace(key, list);

    // The pruner's summary comes first and the sections are appended to it. The statistics are
    // read from the pack, not the request, so the text describes just the kept tables.
    std::string text = std::move(w.pruned_summary);
    append_column_statistics(text, pack.column_sketches);
    append_top_values(text, pack.column_freqs);
    append_lineage_paths(text, w, kept_tables);
    pack.schema_summary = std::move(text);

    pack.query = std::move(w.request.question);
    pack.nodes = std::move(ranked);
    return pack;
}

}  // namespace

// Splits on whatever is_alnum rejects, so user_id gives user and id. Order and duplicates are
// kept, and a repeated word therefore weighs more in the shares computed from these tokens.
std::vector<std::string> question_tokens(std::string_view question) {
    std::vector<std::string> tokens;
    std::size_t i = 0, start = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(question.data());
    const auto length = static_cast<std::int32_t>(question.size());
    auto flush = [&](std::size_t end) {
        // Length is in bytes: a lone ASCII letter or digit is dropped, while a single letter that
        // takes two bytes in UTF-8 passes.
        if (end - start >= 2) tokens.push_back(ascii_lower(question.substr(start, end - start)));
    };
    while (i < question.size()) {
        std::int32_t pos = static_cast<std::int32_t>(i);
        UChar32 c;
        U8_NEXT(bytes, pos, length, c);
        if (!is_alnum(c)) {
            // The word ends before the separator, at i, and the next one starts after it, at pos;
            // two separators in a row give an empty range that flush drops.
            flush(i);
            start = static_cast<std::size_t>(pos);
        }
        i = static_cast<std::size_t>(pos);
    }
    // The last word has no separator after it to end it.
    flush(i);
    return tokens;
}

// The set must already be in lower case; only the name passed in is lowered here.
bool is_kept_table_entry(const std::set<std::string>& kept_lower, std::string_view table_name) {
    return kept_lower.contains(ascii_lower(table_name));
}

std::string join_lineage_path(const LineagePath& path) {
    if (path.empty()) return {};
    // Writes the first table and then each step's target, so steps a to b and b to c read as a, b,
    // c. This relies on every step starting where the previous one ended.
    std::string out = path.front().from;
    for (const LineageStep& step : path) {
        out += " \u2192 ";
        out += step.to;
    }
    return out;
}

std::string join_with_semicolons(const LineagePath& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out += "; ";
        const LineageStep& s = path[i];
        // Two steps might read orders.customer_id = customers.id; customers.region_id =
        // regions.id, with the separator between steps and none at the end.
        out += fmt::format("{}.{} = {}.{}", s.from, s.from_column, s.to, s.to_column);
    }
    return out;
}

// Makes an undirected graph out of directed keys, since a join can be followed from either table.
// Names are lowered before interning, so spellings that differ in case share a node, and lookups
// by name must lower theirs too.
LineageAdjacency build_lineage_adjacency(const std::vector<FkCandidate>& keys) {
    index::LineageGraphBuilder builder;
    LineageAdjacency adjacency;
    for (const FkCandidate& key : keys) {
        index::LineageNode from = builder.intern(ascii_lower(key.from_table));
        index::LineageNode to = builder.intern(ascii_lower(key.to_table));
        builder.add_edge(from, to, 2);
        builder.add_edge(to, from, 2);
        // Several keys between the same two tables share this entry, so the last in the list
        // supplies the columns for paths.
        adjacency.join_columns[{from, to}] = {key.from_column, key.to_column, 2};
        adjacency.join_columns[{to, from}] = {key.to_column, key.from_column, 2};
    }
    adjacency.graph = index::LineageGraph::from_edges(std::move(builder));
    return adjacency;
}

// No value means that either table is not in the graph or that the walk found no chain within
// max_hops. The names may be in any ASCII letter case; the steps come back with the graph's
// lower-case names.
std::optional<LineagePath> lineage_neighbors_of_table(const LineageAdjacency& adjacency, std::string_view start,
                                                      std::string_view end, std::uint64_t max_hops) {
    auto from = adjacency.graph.node_id(ascii_lower(start));
    auto to = adjacency.graph.node_id(ascii_lower(end));
    if (!from || !to) return std::nullopt;
    auto chain = adjacency.graph.walk(*from, *to, true, max_hops);
    if (!chain) return std::nullopt;
    LineagePath path;
    for (const index::LineageEdge& edge : *chain) path.push_back(step_of(adjacency, edge.from, edge.to, edge.kind));
    return path;
}

// Takes the request by value because the stages keep it in Work and move the question out of it at
// the end; a caller that still needs its request passes a copy.
EvidencePack build_schema_evidence(EvidenceRequest request) {
    Work work;
    work.request = std::move(request);
    stage_one(work);
    stage_two(work);
    return stage_three(work);
}

}  // namespace korvu
