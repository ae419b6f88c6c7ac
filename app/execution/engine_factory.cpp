/*
 * Turns a saved connection profile and its secret into a query engine with its table names. A
 * caller finds the row in the active workspace, loads the secret map, which is handed out only if
 * the origin bound to the secret matches the row's present host, and passes both to the builder
 * chosen by provider. Each builder reads the public settings leniently, reports missing or
 * malformed ones as errors, creates the engine and lists its tables. Engine errors are redacted
 * with the profile's secret values where secrets are in play.
 */
#include "app/execution/engine_factory.hpp"

#include <charconv>

#include <fmt/format.h>

#include "app/identity/gcp_credentials.hpp"
#include "app/memory/execution/execution.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/platform/logging.hpp"
#include "app/util/connection_inputs.hpp"
#include "app/util/redaction.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"
#include "query_engine/bigquery/bigquery_engine.hpp"
#include "query_engine/cloud_storage.hpp"
#include "query_engine/local_files.hpp"
#include "query_engine/local_stub/local_stub_engine.hpp"
#include "query_engine/mongodb/mongodb_engine.hpp"
#include "query_engine/postgres/postgres_engine.hpp"
#include "query_engine/rest_json.hpp"
#include "query_engine/trino/trino_engine.hpp"

namespace korvu {

namespace {

constexpr std::string_view kLogTarget = "korvudb_lib::execution";

// Collects the texts to blank out of error messages. Empty values are left out, as they hold
// nothing to hide.
std::vector<std::string> secret_values(const SecretMap& secrets) {
    std::vector<std::string> out;
    for (const auto& [k, v] : secrets)
        if (!v.empty()) out.push_back(v);
    return out;
}

// A missing key and an empty value look the same to callers, which decide whether the secret is
// required: MongoDB refuses an empty `uri`, while Postgres goes on with an empty password.
std::string secret_of(const SecretMap& secrets, const std::string& key) {
    auto it = secrets.find(key);
    return it == secrets.end() ? std::string() : it->second;
}

std::optional<std::string> non_empty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

Result<BuiltEngine> build_local(const Json& config) {
    const std::string path = config_string(config, {"path"});
    if (path.empty()) return fail("Local engine: path missing from saved profile");
    return build_local_engine(path);
}

// The table name is optional and falls back to "api_dataset"; the token, extra headers and pointer
// are passed as absent when empty. The URL is checked before the engine is created with it.
Result<BuiltEngine> build_rest_json(const Json& config, const SecretMap& secrets) {
    const std::string url = config_string(config, {"url", "restUrl"});
    if (url.empty()) return fail("REST JSON: url missing from saved profile");
    const std::string pointer = config_string(config, {"jsonPointer", "json_pointer"});
    std::string table = config_string(config, {"tableName", "table_name"});
    const std::string token = secret_of(secrets, "bearerToken");
    // Extra headers often carry API keys, so the connection screens keep them
    // with the secret; a profile that lists them in its public settings still works.
    std::string extra = config_string(config, {"extraHeadersJson", "extra_headers_json"});
    // Headers in the public settings win; the secret's copy is read only when those are empty, and
    // the two are not merged.
    if (extra.empty()) extra = secret_of(secrets, "extraHeadersJson");
    KORVU_TRY(check_no_nul({{"url", url}}));
    KORVU_TRY(check_url_host(url));
    auto headers = build_rest_json_headers(non_empty(token), non_empty(extra));
    if (!headers) return fail(headers.error().message());
    if (table.empty()) table = "api_dataset";
    auto engine = RestJsonEngine::create(url, *headers, non_empty(pointer), table);
    if (!engine) return fail(redact_error_message(engine.error(), secret_values(secrets)));
    // The name is asked back from the engine rather than taken from `table`, so the answer lists
    // the name the engine really uses.
    return BuiltEngine{{(*engine)->table_name()}, *engine, "rest_json", {}};
}

Result<BuiltEngine> build_lakehouse(const Json& config, const SecretMap& secrets, bool aws) {
    const std::string scheme = aws ? "s3" : "gs";
    const std::string scope = lakehouse_scope_uri(config, scheme);
    std::string_view rest;
    if (aws) {
        if (!scope.starts_with("s3://")) return fail(fmt::format("Invalid S3 URI: {}", scope));
        rest = std::string_view(scope).substr(5);
    } else if (scope.starts_with("gs://")) {
        rest = std::string_view(scope).substr(5);
    } else if (scope.starts_with("gcs://")) {
        rest = std::string_view(scope).substr(6);
    } else {
        return fail(fmt::format("Invalid GCS URI: {}", scope));
    }
    const std::string bucket(rest.substr(0, rest.find('/')));
    auto engine = CloudStorageEngine::create();
    if (!engine) return fail(engine.error().message());
    const auto hidden = secret_values(secrets);
    Result<void> bound = aws ? build_s3_store(**engine, bucket, secret_of(secrets, "access_key_id"),
                                              secret_of(secrets, "secret_access_key"), config_string(config, {"region"}))
                             : build_gcs_store(**engine, bucket, secret_of(secrets, "credentials_json"));
    if (!bound)
        return fail(redact_secrets(fmt::format("{} connect: {}", aws ? "S3" : "GCS", bound.error().message()), hidden));
    auto tables = (*engine)->register_scope(scope);
    if (!tables)
        return fail(redact_secrets(fmt::format("{} register: {}", aws ? "S3" : "GCS", tables.error().message()), hidden));
    return BuiltEngine{std::move(*tables), *engine, aws ? "lakehouse_aws" : "lakehouse_gcp", {}};
}

// The schema read once to prove the connection; its table names are the answer.
Result<BuiltEngine> probed(std::shared_ptr<QueryEngine> engine, std::string label, const SecretMap& secrets) {
    // Creating an engine object is not taken as proof that the source answers; a failed read here
    // fails the whole build.
    auto schema = engine->fetch_schema();
    if (!schema) return fail(redact_error_message(schema.error(), secret_values(secrets)));
    std::vector<std::string> tables;
    for (auto& t : schema->tables) tables.push_back(std::move(t.name));
    return BuiltEngine{std::move(tables), std::move(engine), std::move(label), {}};
}

}  // namespace

// Checks the settings and rewrites `host` in place, so it must run before the settings are used to
// connect. The NUL check comes first because libpq takes C strings, which would end at an embedded
// NUL and name something other than what was entered.
Result<void> check_connection_settings(PostgresConnectionSettings& s) {
    KORVU_TRY(check_no_nul({{"host", s.host},
                            {"database", s.database},
                            {"username", s.username},
                            {"password", s.password},
                            {"sslMode", s.ssl_mode}}));
    // The checked form replaces the entered one. A bracketed "[::1]" has 5 characters, so the next
    // step keeps the 3 from index 1: "::1".
    s.host = KORVU_TRY(checked_host(s.host));
    // libpq takes an IPv6 address bare; the brackets only keep it apart from a port in a URL.
    if (s.host.starts_with('[')) s.host = s.host.substr(1, s.host.size() - 2);
    KORVU_TRY(validate_database_name(s.database));
    return {};
}

// An absent user or password is checked as empty text and stays absent in the settings. Unlike the
// Postgres form, this one does not strip brackets from the host.
Result<void> check_connection_settings(TrinoConnectionSettings& s) {
    KORVU_TRY(check_no_nul({{"host", s.host},
                            {"catalog", s.catalog},
                            {"schema", s.schema},
                            {"username", s.user.value_or("")},
                            {"password", s.password.value_or("")}}));
    s.host = KORVU_TRY(checked_host(s.host));
    return {};
}

namespace {

// One path for both engines, which differ in default port, engine class and label. An unset SSL
// mode becomes "prefer", with which libpq tries an encrypted connection first and falls back to a
// plain one.
Result<BuiltEngine> build_postgres(const Json& config, const SecretMap& secrets, bool redshift) {
    PostgresConnectionSettings settings;
    settings.host = config_string(config, {"host"});
    // These defaults must equal those in secret_origin; otherwise a profile without a port would
    // connect to one port while its secret is bound to another.
    settings.port = config_port(config, redshift ? 5439 : 5432);
    settings.database = config_string(config, {"database"});
    settings.username = config_string(config, {"user", "username"});
    settings.ssl_mode = config_string(config, {"sslMode", "ssl_mode"});
    if (settings.ssl_mode.empty()) settings.ssl_mode = "prefer";
    settings.password = secret_of(secrets, "password");
    KORVU_TRY(check_connection_settings(settings));
    std::shared_ptr<QueryEngine> engine;
    if (redshift) {
        auto built = RedshiftEngine::connect(settings);
        if (!built) return fail(redact_error_message(built.error(), secret_values(secrets)));
        engine = *built;
    } else {
        auto built = PostgresEngine::connect(settings);
        if (!built) return fail(redact_error_message(built.error(), secret_values(secrets)));
        engine = *built;
    }
    return probed(std::move(engine), redshift ? "redshift" : "postgres", secrets);
}

// User and password are optional here and passed as absent when empty. The default port 8080 is
// repeated in secret_origin and has to change together with it.
Result<BuiltEngine> build_trino(const Json& config, const SecretMap& secrets) {
    TrinoConnectionSettings settings;
    settings.host = config_string(config, {"host"});
    settings.port = config_port(config, 8080);
    settings.catalog = config_string(config, {"catalog", "trinoCatalog"});
    settings.schema = config_string(config, {"schema", "trinoSchema"});
    settings.user = non_empty(config_string(config, {"user", "username"}));
    settings.password = non_empty(secret_of(secrets, "password"));
    KORVU_TRY(check_connection_settings(settings));
    auto engine = TrinoEngine::create(settings);
    if (!engine) return fail(redact_error_message(engine.error(), secret_values(secrets)));
    return probed(*engine, "trino", secrets);
}

// The project is required, the dataset may be empty. A key of nothing but white space counts as no
// key, and then application-default credentials must be available.
Result<BuiltEngine> build_bigquery(const Json& config, const SecretMap& secrets) {
    const std::string project = config_string(config, {"project_id", "projectId"});
    const std::string dataset = config_string(config, {"dataset", "datasetId", "dataset_id"});
    const std::string key = secret_of(secrets, "credentials_json");
    if (project.empty()) return fail("BigQuery: project_id missing from saved profile");
    KORVU_TRY(check_no_nul({{"projectId", project}, {"datasetId", dataset}, {"serviceAccountKey", key}}));
    // Looked up before the engine is created, so that a missing sign-in gives a message with its
    // remedies instead of a later failure of the schema read.
    if (trim_unicode_ws(key).empty()) {
        const auto adc = identity::discover_gcp_adc();
        if (!adc.available)
            return fail(fmt::format(
                "BigQuery: no service-account key in keychain and no usable ADC ({}). Either paste a service-account "
                "JSON in the connection wizard or run `gcloud auth application-default login`.",
                adc.error.value_or("no Application Default Credentials found")));
    }
    auto engine = BigQueryEngine::create(project, dataset, key);
    if (!engine) return fail(redact_error_message(engine.error(), secret_values(secrets)));
    return probed(*engine, "bigquery", secrets);
}

// The whole connection URI is kept as the secret, so no host appears in the public settings and
// secret_origin has none to give for this provider.
Result<BuiltEngine> build_mongodb(const Json& config, const SecretMap& secrets) {
    const std::string database = config_string(config, {"mongoDatabase", "database"});
    const std::string uri = secret_of(secrets, "uri");
    if (uri.empty()) return fail("MongoDB: connection URI not found in keychain");
    KORVU_TRY(check_no_nul({{"connectionUri", uri}, {"database", database}}));
    KORVU_TRY(validate_mongodb_uri(uri));
    auto engine = MongoDbEngine::create(uri, database);
    if (!engine) return fail(redact_error_message(engine.error(), secret_values(secrets)));
    return probed(*engine, "mongodb", secrets);
}

}  // namespace

// Builds the engine over a folder and loads its tables at once. Warnings do not fail the build:
// they are logged and also returned with the engine so that the caller can show them.
Result<BuiltEngine> build_local_engine(const std::string& path) {
    // A relative path would name whatever folder the process happens to run in.
    if (!path.starts_with('/')) return fail(fmt::format("Local folder path must be absolute: {}", path));
    auto engine = LocalFilesEngine::create(path);
    if (!engine) return fail(engine.error().message());
    auto tables = (*engine)->load_tables();
    if (!tables) return fail(tables.error().message());
    for (const auto& warning : (*engine)->warnings()) KORVU_LOG_WARN(kLogTarget, "local files: {}", warning);
    return BuiltEngine{std::move(*tables), *engine, "local", (*engine)->warnings()};
}

// The key is looked up within the active workspace only. A failed lookup passes its own error on,
// while a lookup that finds no row becomes "not found".
Result<ConnectionProfileRow> find_connection_profile(AppState& app, std::string_view profile_key) {
    auto kb = KORVU_TRY(require_kb(app));
    auto workspace = get_active_workspace_id(*kb);
    if (!workspace) return fail(workspace.error().message());
    auto row = find_connection_profile_row(*kb, *workspace, profile_key);
    if (!row) return fail(row.error().message());
    if (!*row) return fail(fmt::format("Connection profile '{}' not found", profile_key));
    return std::move(**row);
}

namespace {

std::string host_origin(std::string_view scheme, std::string_view host, std::uint16_t port) {
    return ascii_lower(fmt::format("{}://{}:{}", scheme, trim_unicode_ws(host), port));
}

}  // namespace

// The place a profile's secret would be sent to, as text to compare. The port is part of it, so
// moving a profile to another port also counts as a new target. No value means the provider has no
// host in its public settings, and check_secret_target then lets the secret through.
std::optional<std::string> secret_origin(std::string_view provider, const Json& config) {
    if (provider == "rest_json") return http::origin_of(config_string(config, {"url", "restUrl"}));
    if (provider == "postgres") return host_origin("postgres", config_string(config, {"host"}), config_port(config, 5432));
    if (provider == "redshift") return host_origin("redshift", config_string(config, {"host"}), config_port(config, 5439));
    if (provider == "trino") return host_origin("http", config_string(config, {"host"}), config_port(config, 8080));
    return std::nullopt;
}

// The origin recorded with the secret wins, since the row may have been edited after the secret
// was saved. Without a record the row's own origin is used, and without a row there is none.
Result<std::optional<std::string>> stored_secret_origin(CredentialStore& store, std::string_view workspace_id,
                                                        std::string_view profile_key, const ConnectionProfileRow* row) {
    auto recorded = KORVU_TRY(load_secret_origin(store, workspace_id, profile_key));
    if (recorded) return recorded;
    if (!row) return std::optional<std::string>{};
    return secret_origin(row->provider, public_config_object(row->public_config_json));
}

Result<void> check_secret_target(std::string_view profile_key, const std::optional<std::string>& bound,
                                 const std::optional<std::string>& target) {
    if (!target || bound == target) return {};
    return fail(fmt::format("The stored secret of {} belongs to {}; enter it again to use it with {}", profile_key,
                            bound ? *bound : std::string("no known host"), *target));
}

// Returns the first key holding a non-empty string, so the order of `keys` is their precedence.
// Empty or non-string values are passed over: {"user": "", "username": "reader"} asked for both
// gives "reader". An empty answer means none was usable.
std::string config_string(const Json& config, std::initializer_list<std::string_view> keys) {
    if (!config.is_object()) return {};
    for (auto key : keys) {
        auto it = config.find(key);
        if (it != config.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
    }
    return {};
}

// Accepts a JSON integer or decimal text. Anything else, a fraction or an out-of-range number
// included, silently gives `fallback`: "+5433" gives 5433, while 70000 and "54x" give the
// fallback. Zero is accepted.
std::uint16_t config_port(const Json& config, std::uint16_t fallback) {
    if (!config.is_object()) return fallback;
    auto it = config.find("port");
    if (it == config.end()) return fallback;
    // Tested before the signed case because is_number_integer() is true for unsigned numbers too,
    // and a huge one read as signed could change its value.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        return v <= 65535 ? static_cast<std::uint16_t>(v) : fallback;
    }
    if (it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        return v >= 0 && v <= 65535 ? static_cast<std::uint16_t>(v) : fallback;
    }
    if (it->is_string()) {
        std::string_view s = it->get_ref<const std::string&>();
        if (s.starts_with('+')) s.remove_prefix(1);
        if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return fallback;
        std::uint32_t v = 0;
        // Digits alone may still be too large: "4294967296" overflows 32 bits and sets `ec`, while
        // "70000" parses and is stopped by the range test.
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || p != s.data() + s.size() || v > 65535) return fallback;
        return static_cast<std::uint16_t>(v);
    }
    return fallback;
}

// Unreadable text becomes an empty object, so callers need no parse-error path; a builder then
// reports the setting it misses, such as "path missing" for a local profile.
Json public_config_object(std::string_view text) {
    Json parsed = parse_outside_json_or_discarded(text);
    if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
    return parsed;
}

// All or nothing: one value that is not a string rejects the whole document. The error names the
// key but not its value, which matters because load_profile_secret_map logs it.
std::expected<SecretMap, std::string> parse_secret_map(std::string_view text) {
    Json parsed = parse_outside_json_or_discarded(text);
    if (parsed.is_discarded()) return std::unexpected(std::string("secret document is not valid JSON"));
    if (!parsed.is_object()) return std::unexpected(std::string("invalid type: expected a map of strings"));
    SecretMap out;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (!it->is_string())
            return std::unexpected(fmt::format("invalid type for `{}`: expected a string", it.key()));
        out.emplace(it.key(), it->get<std::string>());
    }
    return out;
}

// A profile without a secret, or whose stored entry is absent, gives an empty map; a store failure
// or an origin mismatch is an error. The origin check comes before parsing, so no secret value is
// handed out for another host.
Result<SecretMap> load_profile_secret_map(CredentialStore& store, const ConnectionProfileRow& row,
                                          std::string_view step, EntryOwners* owners) {
    if (row.has_secret == 0) return SecretMap{};
    auto text = load_connection_secret(store, row.workspace_id, row.profile_key, owners);
    if (!text) return fail(text.error().message());
    if (!*text) return SecretMap{};
    // A secret goes only to the host it was saved for, whatever the row says now.
    const auto bound = KORVU_TRY(stored_secret_origin(store, row.workspace_id, row.profile_key, &row));
    KORVU_TRY_VOID(check_secret_target(row.profile_key, bound,
                                       secret_origin(row.provider, public_config_object(row.public_config_json))));
    auto map = parse_secret_map(**text);
    if (!map) {
        // A damaged secret is not an error here: the builder runs with an empty map and decides
        // itself whether it can go on.
        KORVU_LOG_WARN(kLogTarget,
                       "{}: keychain secret JSON failed to parse — engine will run with no credentials "
                       "profile_key={} error={}",
                       step, row.profile_key, map.error());
        return SecretMap{};
    }
    return std::move(*map);
}

std::string lakehouse_scope_uri(const Json& config, std::string_view scheme) {
    std::string uri = config_string(config, {"bucketUri", "bucket_uri"});
    if (!uri.empty()) return uri;
    const std::string bucket = config_string(config, {"bucket"});
    std::string prefix = config_string(config, {"prefix"});
    // Leading slashes would double the separator added below. A prefix of slashes only is erased
    // entirely and gives the bare bucket URI.
    prefix.erase(0, prefix.find_first_not_of('/') == std::string::npos ? prefix.size() : prefix.find_first_not_of('/'));
    if (prefix.empty()) return fmt::format("{}://{}", scheme, bucket);
    return fmt::format("{}://{}/{}", scheme, bucket, prefix);
}

// Provider names are matched exactly. A provider added here that sends a secret to a configurable
// host also needs a case in secret_origin; without one its secret is not tied to that host.
Result<BuiltEngine> build_engine_from_profile(const ConnectionProfileRow& row, const SecretMap& secrets) {
    const Json config = public_config_object(row.public_config_json);
    const std::string& provider = row.provider;
    if (provider == "local") return build_local(config);
    if (provider == "rest_json") return build_rest_json(config, secrets);
    if (provider == "lakehouse_aws") return build_lakehouse(config, secrets, true);
    if (provider == "lakehouse_gcp") return build_lakehouse(config, secrets, false);
    if (provider == "local_stub") {
        // The stub is labelled "local" like a folder engine, so the label alone does not tell the
        // two apart.
        auto built = probed(std::make_shared<LocalStubEngine>(), "local", secrets);
        if (!built) return fail(built.error().message());
        return built;
    }
    if (provider == "postgres") return build_postgres(config, secrets, false);
    if (provider == "redshift") return build_postgres(config, secrets, true);
    if (provider == "trino") return build_trino(config, secrets);
    if (provider == "bigquery") return build_bigquery(config, secrets);
    if (provider == "mongodb") return build_mongodb(config, secrets);
    return fail(fmt::format("Provider '{}' is not supported for one-click activation", provider));
}

}  // namespace korvu
