/*
 * Turns form input or a saved profile into a connected query engine and makes that engine the
 * active one. The form paths check their input, build the engine and hand it to
 * `set_active_engine` last, so an early return leaves the previous engine in place. The profile
 * path loads the row and its secret, builds through the factory, then updates the engine slot, the
 * cache and the session one after another. Secrets used for a connection are also collected as
 * strings to blank out of texts shown to the user.
 */
#include "app/execution/engine_setup.hpp"

#include <fmt/format.h>

#include "app/execution/active_engine.hpp"
#include "app/execution/engine_factory.hpp"
#include "app/memory/workspaces/credential_owners.hpp"
#include "app/memory/execution/execution.hpp"
#include "app/util/connection_inputs.hpp"
#include "app/util/redaction.hpp"
#include "common/text.hpp"
#include "query_engine/cloud_storage.hpp"
#include "query_engine/local_files.hpp"
#include "query_engine/rest_json.hpp"

namespace korvu {

namespace {

// Form values pasted from elsewhere often carry no-break or ideographic
// spaces, so every Unicode white space counts, not only ASCII blanks.
std::string trim_text(std::string_view s) { return std::string(trim_unicode_ws(s)); }

// Folds an absent value and a blank one into nullopt, so callers have one "not given" case: "  "
// gives nullopt and " abc " gives "abc".
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    auto t = trim_text(*v);
    if (t.empty()) return std::nullopt;
    return t;
}

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// characters stay as they are.
std::string lower_ascii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// KORVU_TRY returns on a failed build before the active engine is touched. The engine pointer is
// copied into the app state, so moving the table list out of `built` afterwards is harmless.
Result<std::vector<std::string>> configure_local_engine(AppState& app, const std::string& path) {
    auto built = KORVU_TRY(build_local_engine(path));
    set_active_engine(app, built.engine);
    return std::move(built.tables);
}

Result<std::vector<std::string>> configure_rest_json_engine(AppState& app, const RestJsonForm& form) {
    const std::string url = trim_text(form.url);
    if (url.empty()) return fail("URL is required");
    KORVU_TRY(check_no_nul({{"url", url}, {"jsonPointer", form.json_pointer.value_or("")},
                            {"tableName", form.table_name.value_or("")}}));
    // Runs on the trimmed URL and before any engine exists, so a refused host ends the call here.
    KORVU_TRY(check_url_host(url));
    auto headers = build_rest_json_headers(trimmed_non_empty(form.bearer_token), trimmed_non_empty(form.extra_headers_json));
    if (!headers) return fail(headers.error().message());
    const std::string table = trimmed_non_empty(form.table_name).value_or("api_dataset");
    std::vector<std::string> hidden;
    // The token is trimmed exactly as it was for the headers, so the text to hide is the one the
    // engine was given and could echo in an error.
    if (auto t = trimmed_non_empty(form.bearer_token)) hidden.push_back(*t);
    auto engine = RestJsonEngine::create(url, *headers, trimmed_non_empty(form.json_pointer), table);
    if (!engine) return fail(redact_error_message(engine.error(), hidden));
    // The name is read back from the engine rather than from `table`, so the caller gets the one
    // the engine holds.
    std::vector<std::string> tables{(*engine)->table_name()};
    set_active_engine(app, *engine);
    return tables;
}

// The scheme picks the store to bind, and the end of the URI picks between one table for a single
// object and a scan of a bucket or folder. The store is bound before either registration. Schemes
// are matched in lower case only.
Result<std::vector<std::string>> configure_lakehouse_engine(AppState& app, const LakehouseForm& form) {
    const std::string& uri = form.bucket_uri;
    std::string_view rest;
    bool aws = false;
    if (uri.starts_with("s3://")) {
        aws = true;
        rest = std::string_view(uri).substr(5);
    } else if (uri.starts_with("gs://")) {
        rest = std::string_view(uri).substr(5);
    } else if (uri.starts_with("gcs://")) {
        rest = std::string_view(uri).substr(6);
    } else {
        return fail(fmt::format("Unsupported cloud scheme in URI: {}. Must start with s3:// or gs://", uri));
    }
    const std::string bucket(rest.substr(0, rest.find('/')));
    auto engine = CloudStorageEngine::create();
    if (!engine) return fail(engine.error().message());
    KORVU_TRY(check_no_nul({{"bucketUri", form.bucket_uri},
                            {"awsAccessKey", form.aws_access_key},
                            {"awsSecretKey", form.aws_secret_key},
                            {"awsRegion", form.aws_region},
                            {"gcpKey", form.gcp_key}}));
    std::vector<std::string> hidden;
    for (const auto* s : {&form.aws_access_key, &form.aws_secret_key, &form.gcp_key})
        if (!s->empty()) hidden.push_back(*s);
    if (aws) {
        auto bound = build_s3_store(**engine, bucket, form.aws_access_key, form.aws_secret_key, form.aws_region);
        if (!bound) return fail(redact_secrets(fmt::format("Failed to connect to S3: {}", bound.error().message()), hidden));
    } else {
        auto bound = build_gcs_store(**engine, bucket, form.gcp_key);
        if (!bound)
            return fail(redact_secrets(fmt::format("Failed to connect to GCS: {}", bound.error().message()), hidden));
    }
    // The lower-cased copy serves only the extension test; registration gets the original `uri`,
    // because object keys are case-sensitive.
    const std::string lower = lower_ascii(uri);
    std::optional<std::string> kind;
    // ".jsonl" before ".json" would never matter (suffixes differ), but ".csv"
    // etc. are tested on the lower-cased text so DATA.CSV is still a csv object.
    for (std::string_view ext : {"csv", "jsonl", "json", "parquet"})
        if (lower.ends_with(fmt::format(".{}", ext))) {
            kind = std::string(ext);
            break;
        }
    std::vector<std::string> tables;
    if (kind) {
        std::string_view last = rest.substr(rest.rfind('/') == std::string_view::npos ? 0 : rest.rfind('/') + 1);
        std::string name(last.substr(0, last.find('.')));
        for (auto& c : name)
            if (c == '-') c = '_';
        auto registered = (*engine)->register_cloud_table(name, uri, *kind);
        if (!registered) return fail(registered.error().message());
        tables.push_back(name);
    } else {
        auto scope = (*engine)->register_scope(uri);
        if (!scope) return fail(fmt::format("Failed to register bucket/folder scope: {}", scope.error().message()));
        tables = std::move(*scope);
    }
    set_active_engine(app, *engine);
    return tables;
}

Result<ActivatedProfile> activate_profile(AppState& app, CredentialStore& store, const std::string& profile_key) {
    auto row = KORVU_TRY(find_connection_profile(app, profile_key));
    // The knowledge base tells whose the entries of earlier namings are.
    auto kb = app.kb->snapshot();
    // Declared after `kb`, so it is destroyed before the snapshot it was built from. Without a
    // knowledge base the loader gets a null `owners`.
    std::optional<KnowledgeBaseEntryOwners> owners;
    if (kb) owners.emplace(*kb);
    auto secrets = KORVU_TRY(load_profile_secret_map(store, row, "activate_profile", owners ? &*owners : nullptr));
    auto built = KORVU_TRY(build_engine_from_profile(row, secrets));
    if (row.provider == "bigquery") {
        const Json config = public_config_object(row.public_config_json);
        auto text_of = [&](const char* key) {
            auto it = config.find(key);
            return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        // Reached only after the engine was built, so a failed activation keeps the old settings.
        // Missing or non-text values are stored as "". The lock ends with this block.
        auto settings = app.bigquery_config->lock();
        *settings = BigQueryConfig{text_of("project_id"), text_of("dataset"),
                                   secrets.contains("credentials_json") ? secrets.at("credentials_json") : ""};
    }
    {
        // This and the next two updates each lock in their own block, so no two of these locks are
        // held at once.
        auto slot = app.engine->lock();
        *slot = built.engine;
    }
    {
        auto cache = app.engine_cache->lock();
        (*cache)[engine_cache_key(row.workspace_id, profile_key)] = built.engine;
    }
    {
        auto session = app.session->lock();
        session->active_profile_key = row.profile_key;
        session->active_label = row.label;
    }
    // Marking the profile as used is best effort: its result is dropped, since the engine is
    // already active.
    if (auto kb = app.kb->snapshot()) (void)touch_connection_profile(*kb, row.workspace_id, profile_key);
    install_active_engine(app);
    // Warnings name files and carry engine messages: they reach the page redacted.
    std::vector<std::string> hidden, warnings;
    // Empty values are left out, as they hold nothing to hide.
    for (const auto& [k, v] : secrets)
        if (!v.empty()) hidden.push_back(v);
    for (const auto& w : built.warnings) warnings.push_back(redact_secrets(w, hidden));
    return ActivatedProfile{std::move(built.tables), std::move(built.kind_label), row.profile_key, row.label,
                            std::move(warnings)};
}

// Workspace "a" with key "bc" gives "1:abc", while "ab" with "c" gives "2:abc"; without the length
// both would be "abc".
std::string engine_cache_key(std::string_view workspace_id, std::string_view profile_key) {
    // Length-prefixed, so no workspace id or profile key can forge another pair.
    return fmt::format("{}:{}{}", workspace_id.size(), workspace_id, profile_key);
}

void drop_cached_engine(AppState& app, const std::string& workspace_id, const std::string& profile_key) {
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the engine is torn down with the cache already unlocked. An engine still held elsewhere,
    // such as in the active slot, lives on.
    std::shared_ptr<QueryEngine> dropped;
    auto cache = app.engine_cache->lock();
    auto it = cache->find(engine_cache_key(workspace_id, profile_key));
    if (it == cache->end()) return;
    dropped = std::move(it->second);
    cache->erase(it);
}

}  // namespace korvu
