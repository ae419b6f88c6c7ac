// The workspace index materialisation run.
#include "app/index_build/materialize.hpp"

#include <chrono>
#include <algorithm>
#include <map>
#include <set>
#include <optional>

#include "app/memory/catalog/catalog.hpp"
#include "app/memory/documents/evidence.hpp"
#include "app/platform/logging.hpp"
#include "app/util/text_chunks.hpp"
#include "app/util/time.hpp"
#include "common/column_types.hpp"
#include "common/text.hpp"
#include "workspace_index/index_docs.hpp"

namespace korvu::index {

namespace {

constexpr std::string_view kTarget = "korvudb::index_materialize";
// The most datasets one run asks the catalog for; `datasets_seen` counts the rows that came back.
constexpr std::int64_t kDatasetListLimit = 2000;

// Matches the exact spelling with no change of case; the caller skips a row whose kind gives none.
std::optional<IndexDocKind> manifest_kind(std::string_view kind) {
    if (kind == "entity") return IndexDocKind::Entity;
    if (kind == "metric") return IndexDocKind::Metric;
    if (kind == "dimension") return IndexDocKind::Dimension;
    return std::nullopt;
}

// The id is built from kind, workspace and name, not from the content, so a later run over a
// changed manifest addresses the same document and the source hash tells the versions apart.
IndexDoc semantic_doc(const SemanticManifestRow& row, IndexDocKind kind, std::string_view workspace_id,
                      std::int64_t now_ms) {
    IndexDoc doc;
    doc.id = format_index_doc_id(kind, workspace_id, row.name);
    doc.kind = kind;
    doc.workspace_id = std::string(workspace_id);
    doc.ref_name = row.name;
    // Kind "metric", name "revenue" and manifest " {} " give "metric revenue — {}".
    doc.text = fmt::format("{} {} \u2014 {}", row.kind, row.name, trim_unicode_ws(row.manifest_json));
    // The row's own hash is taken when it has exactly the width of the document's field. Any other
    // length, empty included, falls back to a digest of the text, so the field is not left partly
    // filled and still changes when the text does.
    if (row.source_hash.size() == doc.source_hash.size())
        std::copy(row.source_hash.begin(), row.source_hash.end(), doc.source_hash.begin());
    else
        doc.source_hash = blake3_digest(doc.text);
    doc.updated_at = now_ms;
    return doc;
}

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // A negative count cast to unsigned would turn into a huge duration.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// The inner lambda gathers both ways to fail, getting a connection and running the query, into one
// result, so either ends in the same warning and the default model instead of stopping the caller.
std::string active_model_id(const KnowledgeBase& kb) {
    auto read = [&]() -> Result<std::optional<std::string>> {
        auto conn = KORVU_TRY(kb.connection());
        return conn->query_optional<std::string>(
            "SELECT value FROM schema_meta WHERE key = 'index.active_embedding_model' LIMIT 1");
    }();
    if (!read) {
        KORVU_LOG_WARN(kTarget, "active_model_id: schema_meta read failed \u2014 falling back to default embedding "
                                "model error={}",
                       read.error().message());
        return kDefaultEmbeddingModel;
    }
    // A missing row is no failure: the default model is used without a warning.
    return read->value_or(kDefaultEmbeddingModel);
}

// Works in phases: build a document for each dataset and known manifest row, split off those whose
// stored copy is still good, embed and store the rest in batches, then write the tags. Failing to
// list the datasets or the stale documents ends the run, because there is nothing sound to
// compare. Later failures are logged and the run goes on, so a success result can still carry a
// non-zero `embed_failures`.
Result<IndexRebuildStats> materialize_workspace_index(const KnowledgeBase& kb, IndexDocStore& store,
                                                      const Embedder& embedder, std::string_view workspace_id) {
    const auto start = std::chrono::steady_clock::now();
    IndexRebuildStats stats;
    stats.workspace_id = std::string(workspace_id);

    auto datasets = KORVU_TRY(list_catalog_datasets(kb, std::nullopt, kDatasetListLimit));
    std::map<std::string, std::vector<std::string>> tag_table;
    std::vector<DatasetDocInput> sources;
    sources.reserve(datasets.size());
    for (const auto& row : datasets) {
        DatasetDocInput in;
        in.dataset_id = row.dataset_id;
        in.name = row.name;
        in.layer = row.layer;
        if (!row.sink_uri.empty()) in.sink_uri = row.sink_uri;
        auto tags = index_doc_tags(row.layer, row.tags_json);
        // Gathered under the document id and written at the end of the run, once the documents
        // have been handed to the store.
        if (!tags.empty()) tag_table[format_index_doc_id(IndexDocKind::Dataset, workspace_id, row.dataset_id)] = tags;
        sources.push_back(std::move(in));
    }
    stats.datasets_seen = datasets.size();

    // Taken once, so the documents of one run share the same update time.
    const std::int64_t now_ms = unix_millis_now();
    std::vector<IndexDoc> docs;
    for (const auto& s : sources) docs.push_back(dataset_index_doc(s, workspace_id, now_ms));

    auto manifest = list_manifest_rows(kb, workspace_id);
    // Unlike the dataset list, a failed manifest read is tolerated: the run goes on with the
    // dataset documents alone.
    if (!manifest) {
        KORVU_LOG_WARN(kTarget, "list_manifest_rows failed; semantic-layer docs skipped error={}",
                       manifest.error().message());
    } else {
        for (const auto& row : *manifest) {
            auto kind = manifest_kind(row.kind);
            if (!kind) {
                KORVU_LOG_DEBUG(kTarget, "unknown manifest kind; skipping kind={}", row.kind);
                continue;
            }
            docs.push_back(semantic_doc(row, *kind, workspace_id, now_ms));
            ++stats.semantic_items_seen;
        }
    }

    std::map<std::string, IndexSourceHash> expected;
    // The store is told which hash each id should have now, and answers with the documents it
    // finds out of date.
    for (const auto& d : docs) expected[d.id] = d.source_hash;
    auto stale_docs = store.list_stale(workspace_id, expected);
    if (!stale_docs) return fail(fmt::format("list_stale: {}", stale_docs.error().message()));
    std::set<std::string> stale;
    for (const auto& d : *stale_docs) stale.insert(d.id);

    std::vector<IndexDoc> to_embed;
    for (auto& d : docs) {
        bool fresh = false;
        if (!stale.contains(d.id)) {
            auto stored = store.get_doc(d.id);
            // Not being listed as stale is not enough: the stored copy must exist, carry the same
            // hash and have an embedding. A document saved without a vector has the right hash but
            // fails the last test and is embedded now. A failed lookup also counts as not fresh,
            // which costs one more embedding rather than leaving a gap.
            fresh = stored && *stored && (*stored)->source_hash == d.source_hash && (*stored)->embedding.has_value();
        }
        // The document is moved out, so `docs` must not be read after this loop.
        if (fresh) ++stats.already_fresh;
        else to_embed.push_back(std::move(d));
    }

    // The last batch takes what is left: if kEmbedBatchSize were 32, 70 documents would go as 32,
    // 32 and 6.
    for (std::size_t at = 0; at < to_embed.size(); at += kEmbedBatchSize) {
        const std::size_t n = std::min(kEmbedBatchSize, to_embed.size() - at);
        std::vector<IndexDoc> batch(to_embed.begin() + at, to_embed.begin() + at + n);
        std::vector<std::string> texts;
        texts.reserve(n);
        for (const auto& d : batch) texts.push_back(d.text);
        auto vectors = embedder(texts);
        if (!vectors) {
            KORVU_LOG_WARN(kTarget, "embed batch failed; skipping error={} batch_size={}", vectors.error().message(), n);
            // The batch is still handed to the store without new vectors, so its text is not held
            // back by an embedder that is down. A copy stored with no embedding fails the
            // freshness test above and is tried again by the next run.
            stats.embed_failures += n;
            (void)store.upsert(batch);
            stats.docs_upserted += n;
            continue;
        }
        // With a different count there is no telling which vector belongs to which text, and the
        // loop below would index past the end of a short answer. Nothing of this batch is written.
        if (vectors->size() != n) {
            KORVU_LOG_WARN(kTarget, "embedder returned mismatched vector count; skipping batch batch_size={}", n);
            stats.embed_failures += n;
            continue;
        }
        // Paired by position, so the embedder must return its vectors in the order of the texts.
        for (std::size_t i = 0; i < n; ++i) batch[i].embedding = std::move((*vectors)[i]);
        stats.docs_embedded += n;
        if (auto written = store.upsert(batch); !written)
            KORVU_LOG_WARN(kTarget, "upsert failed for batch; continuing error={}", written.error().message());
        stats.docs_upserted += n;
    }

    // Covers every dataset that has tags, the already fresh ones included, so a change of tags
    // takes effect without a new embedding. One failure does not keep the others from being
    // written.
    for (const auto& [doc_id, tags] : tag_table)
        if (auto set = store.set_doc_tags(workspace_id, doc_id, tags); !set)
            KORVU_LOG_WARN(kTarget, "set_doc_tags failed; tag filter may be incomplete error={} doc_id={}",
                           set.error().message(), doc_id);

    stats.elapsed_ms = millis_since(start);
    KORVU_LOG_INFO(kTarget,
                   "workspace index materialization complete workspace_id={} datasets={} semantic={} embedded={} "
                   "already_fresh={} embed_failures={} tagged_docs={} elapsed_ms={}",
                   workspace_id, stats.datasets_seen, stats.semantic_items_seen, stats.docs_embedded,
                   stats.already_fresh, stats.embed_failures, tag_table.size(), stats.elapsed_ms);
    return stats;
}

Result<IndexRebuildStats> rebuild_index_with_active_model(const KnowledgeBase& kb, std::string_view workspace_id) {
    const std::string model_id = active_model_id(kb);
    // An unknown or unusable model ends the rebuild here, before the index is touched.
    auto adapter = KORVU_TRY(resolve_embedding_model(model_id));
    SqliteDocStore store(kb.pool());
    // Holds its own copy of the adapter; the store and this function are passed on by reference
    // and outlive the call below.
    const Embedder embedder = [adapter](const std::vector<std::string>& texts) { return adapter.embed_batch(texts); };
    return materialize_workspace_index(kb, store, embedder, workspace_id);
}

}  // namespace korvu::index
