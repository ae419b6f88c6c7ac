/*
 * Gathers the catalog, workspace memory and retrieved snippets into one bundle, then turns that
 * bundle into JSON, a digest and an event payload. Assembly reseeds the corpus before searching
 * it, and builds the summary text section by section in between. The corpus and the dataset list
 * are required and their errors end the assembly, while promotions and workspace facts are extras
 * that are left out when they cannot be read. The digest is taken over the serialised text, so a
 * change to the serialised fields changes the hashes too.
 */
#include "app/agentic/context_bundle.hpp"

#include <chrono>

#include <fmt/format.h>

#include "app/agentic/rag_corpus.hpp"
#include "app/memory/kb_time.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/workspaces/memory.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/logging.hpp"
#include "common/digest.hpp"
#include "common/text.hpp"

namespace korvu {

// The bundle is filled in step by step and returned only when the required parts succeeded; on an
// error the caller gets no partial bundle, though the reseeded corpus rows stay.
Result<ContextBundle> assemble_agent_context(const KnowledgeBase& kb, const std::optional<std::string>& goal,
                                             const std::optional<std::string>& rag_query, const std::string& schema_json,
                                             std::int64_t rag_top_k) {
    ContextBundle bundle;
    bundle.schema_json = schema_json;
    // Must come before the search below, otherwise the snippets would not reflect the tables of
    // this schema.
    if (auto seeded = reindex_rag_source(kb, schema_json); !seeded)
        return fail(fmt::format("rag seed: {}", seeded.error().message()));

    auto datasets = list_catalog_datasets(kb, std::nullopt, 48);
    if (!datasets) return fail(fmt::format("catalog: {}", datasets.error().message()));
    std::string summary;
    for (const auto& d : *datasets) {
        // The line break goes between entries and not after the last one, so the two breaks that
        // open a later section leave exactly one blank line.
        if (!summary.empty()) summary += '\n';
        summary += fmt::format("- {} ({}) layer={}", d.name, d.dataset_id, d.layer);
        bundle.dataset_ids.push_back(d.dataset_id);
    }
    // Set before the other sections are appended, so they follow the placeholder instead of being
    // overwritten by it.
    if (datasets->empty()) summary = "No catalog datasets registered yet.";

    // A failed read and an empty list are treated alike: the section is left out and assembly goes
    // on without a log entry.
    if (auto promotions = list_catalog_zone_promotions(kb, std::nullopt, 24); promotions && !promotions->empty()) {
        summary += "\n\nZone promotions (catalog graph):\n";
        for (const auto& p : *promotions)
            summary += fmt::format("- dataset={} {} \u2192 {} (promotion_id={})\n", p.dataset_id, p.from_zone, p.to_zone,
                                   p.promotion_id);
    }

    // The facts depend on the active workspace, so they are read only once its id is known. Either
    // read may fail with no more than a warning, and an empty list adds no heading.
    if (auto workspace = get_active_workspace_id(kb); !workspace) {
        KORVU_LOG_WARN("korvu_desktop::agentic",
            "agent_context: get_active_workspace_id failed — workspace memory facts will be omitted from agent "
            "context error={}",
            workspace.error().message());
    } else if (auto facts = list_workspace_memory_facts(kb, *workspace, 16); !facts) {
        KORVU_LOG_WARN("korvu_desktop::agentic", "agent_context: list_workspace_memory_facts failed — facts omitted from agent context error={}",
                     facts.error().message());
    } else if (!facts->empty()) {
        summary += "\n\nWorkspace memory (approved facts):\n";
        for (const auto& f : *facts) summary += fmt::format("- [{}] {} = {}\n", f.scope, f.key, f.value_text);
    }
    bundle.catalog_summary = std::move(summary);
    // Signs the text exactly as passed in, so the same schema with other spacing or key order gets
    // another signature.
    bundle.schema_signature = sha256_hex(schema_json);

    std::string query;
    // A query of only spaces trims to nothing and gives way to the goal. With both blank the query
    // stays empty, and the search then answers with no hits and no error.
    if (rag_query) query = std::string(trim_unicode_ws(*rag_query));
    if (query.empty() && goal) query = std::string(trim_unicode_ws(*goal));
    auto hits = rag_corpus_search(kb, query, rag_top_k);
    if (!hits) return fail(fmt::format("rag_search: {}", hits.error().message()));
    // The hits are not used again, so their strings are moved; the values are given by position in
    // the order kind, reference, text, score.
    for (auto& h : *hits)
        bundle.rag_snippets.push_back({std::move(h.source_kind), std::move(h.source_ref), std::move(h.body), h.score});

    bundle.assembled_at_iso = rfc3339_utc(std::chrono::system_clock::now());
    return bundle;
}

// The JSON holds the full schema and snippet texts, so it can be large; context_assembled_payload
// is the short form for events.
Json serialize_context_bundle(const ContextBundle& bundle) {
    Json snippets = Json::array();
    for (const auto& s : bundle.rag_snippets) {
        Json item = Json::object();
        item["source_kind"] = s.source_kind;
        item["source_ref"] = s.source_ref;
        item["text"] = s.text;
        item["score"] = s.score;
        snippets.push_back(std::move(item));
    }
    Json out = Json::object();
    out["catalog_summary"] = bundle.catalog_summary;
    out["schema_json"] = bundle.schema_json;
    out["schema_signature"] = bundle.schema_signature;
    out["dataset_ids"] = bundle.dataset_ids;
    out["rag_snippets"] = std::move(snippets);
    out["assembled_at_iso"] = bundle.assembled_at_iso;
    return out;
}

std::string to_json_string_context_bundle(const ContextBundle& bundle) {
    return to_json_text(serialize_context_bundle(bundle));
}

// The text includes the assembly time, so two bundles with equal content but different times hash
// differently: the digest identifies one assembly.
std::string hash_context_bundle(const ContextBundle& bundle) {
    return sha256_hex(to_json_string_context_bundle(bundle));
}

// Carries counts instead of contents: three datasets and eight snippets are written as 3 and 8.
// The hash is taken as given, so the caller must pass the one computed from this same bundle.
std::string context_assembled_payload(const ContextBundle& bundle, const std::string& hash) {
    Json out = Json::object();
    out["context_bundle_hash"] = hash;
    out["dataset_count"] = bundle.dataset_ids.size();
    out["rag_hits"] = bundle.rag_snippets.size();
    out["assembled_at_iso"] = bundle.assembled_at_iso;
    return to_json_text(out);
}

}  // namespace korvu
