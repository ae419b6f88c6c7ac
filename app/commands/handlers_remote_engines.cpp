// Connecting a remote database (or the stub) from the values of a connection
// form, and what the page may offer for the engine kind now active.
#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/commands/profile_secrets.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/execution/active_engine.hpp"
#include "app/execution/engine_factory.hpp"
#include "app/records/answer_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/util/connection_inputs.hpp"
#include "app/util/redaction.hpp"
#include "common/text.hpp"
#include "query_engine/bigquery/bigquery_engine.hpp"
#include "query_engine/capabilities/capabilities.hpp"
#include "query_engine/local_stub/local_stub_engine.hpp"
#include "query_engine/mongodb/mongodb_engine.hpp"
#include "query_engine/postgres/postgres_engine.hpp"
#include "query_engine/trino/trino_engine.hpp"

namespace korvu {

namespace {

// Builds an engine from form values, proves it by listing its schema and only then makes it the
// active one. The handlers for servers with credentials follow one order: read and check the form,
// replace a masked secret by the stored one, collect the secrets to hide, create the engine, and
// hand it to activate. The hidden list has to be filled after the replacement and before the first
// contact, because error texts are redacted with it; empty values are left out of it. The two
// probes answer capabilities without going through activate.
std::vector<std::string> non_empty(std::initializer_list<const std::string*> values) {
    std::vector<std::string> out;
    for (const auto* v : values)
        if (!v->empty()) out.push_back(*v);
    return out;
}

// Lists the new engine's schema, makes it the active one and answers the
// table names of that listing. Nothing changes when the listing fails.
Result<Json> activate(Context& ctx, std::shared_ptr<QueryEngine> engine, const std::vector<std::string>& hidden,
                      std::optional<BigQueryConfig> bigquery = std::nullopt) {
    // This is the first point where the handlers' common path asks the engine for data, so it
    // doubles as the connection test for engines whose creation alone proves little.
    auto schema = engine->fetch_schema();
    if (!schema) return fail(redact_error_message(schema.error(), hidden));
    std::vector<std::string> tables;
    // The names are moved out, so the listing must not be used after this loop.
    for (auto& t : schema->tables) tables.push_back(std::move(t.name));
    // Written before the engine is switched: batch_engine looks at the session's engine kind first
    // and at these parameters second, so a batch call that finds BigQuery newly active also finds
    // its parameters. The lock lasts for this statement only. Other engines leave the stored
    // parameters alone, and the check of the kind keeps batch calls from using them.
    if (bigquery) *ctx.app->bigquery_config->lock() = std::move(*bigquery);
    set_active_engine(*ctx.app, std::move(engine));
    return Json(tables);
}

// Fields are read in order and the first missing or mistyped one ends the form, so one call
// reports one problem. The password may still be a mask when this returns; the caller has to
// resolve it before connecting.
Result<PostgresConnectionSettings> postgres_form(const Args& args) {
    PostgresConnectionSettings s;
    s.host = KORVU_TRY(args.required<std::string>("host"));
    s.port = KORVU_TRY(args.required<std::uint16_t>("port"));
    s.database = KORVU_TRY(args.required<std::string>("database"));
    s.username = KORVU_TRY(args.required<std::string>("username"));
    s.password = KORVU_TRY(args.required<std::string>("password"));
    s.ssl_mode = KORVU_TRY(args.required<std::string>("sslMode"));
    // Runs on the filled struct, before any secret is looked up or any server contacted.
    KORVU_TRY(check_connection_settings(s));
    return s;
}

// The host a form names is where a stored secret would go: a mask sent back
// for it stands for the profile's secret only when that secret was saved for
// this very host and port, and never reaches the server as text.
Json host_config(const std::string& host, std::uint16_t port) { return Json{{"host", host}, {"port", port}}; }

// Engine must offer a static connect that takes these settings and yields a shared engine. The
// provider text becomes part of the origin a stored secret is matched against, so it has to agree
// with the one used when the profile's secret was saved.
template <class Engine>
Result<Json> configure_postgres_family(Context& ctx, const Args& args, std::string_view provider) {
    auto settings = KORVU_TRY(postgres_form(args));
    const auto masked =
        KORVU_TRY(masked_fields(ctx, args, secret_origin(provider, host_config(settings.host, settings.port))));
    // From here on the settings hold the real password. A typed password and a resolved mask take
    // the same path.
    settings.password = KORVU_TRY(masked.take(std::move(settings.password), "password"));
    // Copied after the replacement, so it is the real password that gets hidden in error texts and
    // not the mask.
    const auto hidden = non_empty({&settings.password});
    auto engine = Engine::connect(settings);
    if (!engine) return fail(redact_error_message(engine.error(), hidden));
    return activate(ctx, std::move(*engine), hidden);
}

// The kind may be unset, as it is when no engine is active; it is then passed on unset to both the
// report and the capability lookup.
ConnectorCapabilitiesReport capabilities_report(const std::optional<std::string>& kind) {
    return ConnectorCapabilitiesReport{kind, capabilities_for_kind(kind)};
}

}  // namespace

void register_remote_engine_commands(CommandTable& table) {
    table.add_async("configure_postgres_engine", [](Context& ctx, const Args& args) -> Result<Json> {
        return configure_postgres_family<PostgresEngine>(ctx, args, "postgres");
    });

    table.add_async("configure_redshift_engine", [](Context& ctx, const Args& args) -> Result<Json> {
        return configure_postgres_family<RedshiftEngine>(ctx, args, "redshift");
    });

    // Differs from the Postgres form in that user name and password may both be missing, so the
    // settings keep them as optionals.
    table.add_async("configure_trino_engine", [](Context& ctx, const Args& args) -> Result<Json> {
        TrinoConnectionSettings s;
        s.host = KORVU_TRY(args.required<std::string>("host"));
        s.port = KORVU_TRY(args.required<std::uint16_t>("port"));
        s.catalog = KORVU_TRY(args.required<std::string>("catalog"));
        s.schema = KORVU_TRY(args.required<std::string>("schema"));
        s.user = KORVU_TRY(args.optional<std::string>("username"));
        s.password = KORVU_TRY(args.optional<std::string>("password"));
        KORVU_TRY(check_connection_settings(s));
        const auto masked = KORVU_TRY(masked_fields(ctx, args, secret_origin("trino", host_config(s.host, s.port))));
        s.password = KORVU_TRY(masked.take(std::move(s.password), "password"));
        // The password is dereferenced only when there is one; without it there is nothing to hide
        // and the list stays empty.
        const auto hidden = s.password ? non_empty({&*s.password}) : std::vector<std::string>{};
        auto engine = TrinoEngine::create(s);
        if (!engine) return fail(redact_error_message(engine.error(), hidden));
        return activate(ctx, std::move(*engine), hidden);
    });

    table.add_async("configure_bigquery_engine", [](Context& ctx, const Args& args) -> Result<Json> {
        BigQueryConfig settings;
        settings.project_id = KORVU_TRY(args.required<std::string>("projectId"));
        settings.dataset_id = KORVU_TRY(args.required<std::string>("datasetId"));
        settings.service_account_key = KORVU_TRY(args.required<std::string>("serviceAccountKey"));
        KORVU_TRY(check_no_nul({{"projectId", settings.project_id},
                                {"datasetId", settings.dataset_id},
                                {"serviceAccountKey", settings.service_account_key}}));
        // Text made only of white space counts as missing: a project ID of three spaces is refused
        // here, before any profile secret is read.
        if (trim_unicode_ws(settings.project_id).empty()) return fail("Project ID is required");
        if (trim_unicode_ws(settings.service_account_key).empty()) return fail("Service account key is required");
        // The key goes only to Google's fixed endpoints: no host to bind it to.
        const auto masked = KORVU_TRY(masked_fields(ctx, args));
        // The stored secret goes by the name credentials_json, while the form calls the same value
        // serviceAccountKey. Both names have to stay in step with their own side.
        settings.service_account_key =
            KORVU_TRY(masked.take(std::move(settings.service_account_key), "credentials_json"));
        const auto hidden = non_empty({&settings.service_account_key});
        auto engine = BigQueryEngine::create(settings.project_id, settings.dataset_id, settings.service_account_key);
        if (!engine) return fail(redact_error_message(engine.error(), hidden));
        // The settings go along with the resolved key in them, because batch jobs later build
        // their own engine from this copy. They are moved only now, after the engine and the
        // hidden list have taken what they need.
        return activate(ctx, std::move(*engine), hidden, std::move(settings));
    });

    table.add_async("configure_mongodb_engine", [](Context& ctx, const Args& args) -> Result<Json> {
        auto uri = KORVU_TRY(args.required<std::string>("connectionUri"));
        const auto database = KORVU_TRY(args.required<std::string>("database"));
        KORVU_TRY(check_no_nul({{"connectionUri", uri}, {"database", database}}));
        // The URI carries its own address: a mask stands for the whole stored one.
        const auto masked = KORVU_TRY(masked_fields(ctx, args));
        uri = KORVU_TRY(masked.take(std::move(uri), "uri"));
        // Checked after the replacement, so a stored URI passes the same test as a typed one and a
        // mask is not judged as an address.
        KORVU_TRY(validate_mongodb_uri(uri));
        // The URI can carry a user name and password inside it, so the whole text is hidden rather
        // than a part of it.
        const std::vector<std::string> hidden = non_empty({&uri});
        auto engine = MongoDbEngine::create(uri, database);
        if (!engine) return fail(redact_error_message(engine.error(), hidden));
        return activate(ctx, std::move(*engine), hidden);
    });

    // Needs no form and has no secret to hide, but takes the same activation path and so replaces
    // the engine that was active.
    table.add_async("configure_local_stub_engine", [](Context& ctx, const Args&) -> Result<Json> {
        return activate(ctx, std::make_shared<LocalStubEngine>(), {});
    });

    // Reads the kind from a copy of the session and does not contact the engine.
    table.add_async("probe_connector_capabilities", [](Context& ctx, const Args&) -> Result<Json> {
        return records::encode(capabilities_report(ctx.app->session->snapshot().engine_kind));
    });

    // The settings a new connection is about to be saved with, connected once
    // and let go: the active engine and the session stay as they were. A
    // refusal carries the server's own reason, with every typed secret hidden.
    table.add_async("probe_connection_settings", [](Context&, const Args& args) -> Result<Json> {
        // Only the provider and the public configuration are filled in; the row lives for this
        // call and is not stored.
        ConnectionProfileRow row;
        row.provider = KORVU_TRY(args.required<std::string>("provider"));
        row.public_config_json = KORVU_TRY(args.required<std::string>("publicConfigJson"));
        const auto secret_text = KORVU_TRY(args.optional<std::string>("secretPayload"));
        SecretMap secrets;
        // A blank payload means no secrets and leaves the map empty, instead of failing as bad
        // JSON. Any other text must parse.
        if (secret_text && !trim_unicode_ws(*secret_text).empty()) {
            auto parsed = parse_secret_map(*secret_text);
            if (!parsed) return fail(fmt::format("Secret payload must be a JSON object of texts: {}", parsed.error()));
            secrets = std::move(*parsed);
        }
        // Collected before the engine is built, since building it is the step whose error may
        // quote a secret.
        std::vector<std::string> hidden;
        for (const auto& [key, value] : secrets)
            if (!value.empty()) hidden.push_back(value);
        auto built = build_engine_from_profile(row, secrets);
        if (!built) return fail(redact_secrets(built.error().message(), hidden));
        // The kind comes from the engine just built, not from the session, which may be on another
        // engine. It stays unset if the engine names none.
        std::optional<std::string> kind;
        if (auto name = built->engine->engine_kind_name()) kind = std::string(*name);
        auto answer = records::encode(capabilities_report(kind));
        answer["table_count"] = built->tables.size();
        return answer;
    });
}

}  // namespace korvu
