// Making an engine active (from a connection form or a saved profile) and
// checking SQL against the active engine's tables without running it.
#include "app/commands/handlers.hpp"
#include "app/commands/profile_secrets.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/execution/active_engine.hpp"
#include "app/execution/engine_factory.hpp"
#include "app/execution/engine_setup.hpp"
#include "app/records/engine_forms.hpp"
#include "app/state/app_state.hpp"
#include "common/text.hpp"
#include "query_engine/shadow_validation.hpp"

namespace korvu {

namespace {

// Reads connection settings from the page, swaps masked secrets for the stored ones and hands the
// finished form to the matching configure function, whose table names go back as a JSON array. The
// swap runs through MaskedFields, built per call by masked_fields, which gives a field back
// unchanged unless it equals kSecretMask. The REST handler also passes an origin worked out from
// the URL, so the URL has to be read before any secret is unmasked. The SQL check works on a
// snapshot of the active engine and sends its failures as JSON text through the error channel.
Json table_list(const std::vector<std::string>& tables) { return Json(tables); }

std::string_view shadow_kind_name(ShadowValidationErrorKind kind) {
    switch (kind) {
        case ShadowValidationErrorKind::parse_error: return "parse_error";
        case ShadowValidationErrorKind::planning_error: return "planning_error";
        case ShadowValidationErrorKind::session_init_failed: return "session_init_failed";
    }
    // Reached only if the value is none of the three kinds above. The switch has no default, so a
    // compiler can warn when a new kind is added without a name.
    return "session_init_failed";
}

// The page reads this command's failures as an object; the error channel
// carries text, so the object travels as its compact JSON text.
std::unexpected<Error> shadow_failure(const ShadowValidationError& error) {
    Json out = Json::object();
    out["message"] = error.message;
    // The key is left out when there is no excerpt, so a reader of the object must test for it
    // rather than expect null.
    if (error.sql_excerpt) out["sql_excerpt"] = *error.sql_excerpt;
    out["kind"] = shadow_kind_name(error.kind);
    return std::unexpected(Error(to_json_text(out)));
}

}  // namespace

Result<std::string> MaskedFields::take(std::string value, std::string_view field) const {
    // Only a value equal to the whole mask counts as masked. A newly typed secret goes through as
    // it is, with no profile needed.
    if (value != kSecretMask) return value;
    // Without a profile key there is nowhere to look the secret up. Failing here keeps the mask
    // text from being sent on as if it were the secret.
    if (!profile_key) return fail("a masked secret needs the profileKey it was loaded from; enter the secret again");
    return unmask_secret_field(ctx, workspace, *profile_key, field, std::move(value), target);
}

Result<std::optional<std::string>> MaskedFields::take(std::optional<std::string> value, std::string_view field) const {
    // An absent field stays absent and is not an error, even when no profile key was sent.
    if (!value) return value;
    return std::optional<std::string>(KORVU_TRY(take(std::move(*value), field)));
}

Result<MaskedFields> masked_fields(Context& ctx, const Args& args, std::optional<std::string> target) {
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    auto profile_key = KORVU_TRY(args.optional<std::string>("profileKey"));
    return MaskedFields{ctx, std::move(workspace), std::move(profile_key), std::move(target)};
}

void register_engine_commands(CommandTable& table) {
    table.add_async("configure_local_engine", [](Context& ctx, const Args& args) -> Result<Json> {
        auto path = KORVU_TRY(args.required<std::string>("path"));
        return table_list(KORVU_TRY(configure_local_engine(*ctx.app, path)));
    });

    table.add_async("configure_rest_json_engine", [](Context& ctx, const Args& args) -> Result<Json> {
        RestJsonForm form;
        form.url = KORVU_TRY(args.required<std::string>("url"));
        form.json_pointer = KORVU_TRY(args.optional<std::string>("jsonPointer"));
        form.table_name = KORVU_TRY(args.optional<std::string>("tableName"));
        form.bearer_token = KORVU_TRY(args.optional<std::string>("bearerToken"));
        form.extra_headers_json = KORVU_TRY(args.optional<std::string>("extraHeadersJson"));
        // The origin is taken from the trimmed URL, so stray white space around a pasted address
        // does not change it. form.url itself stays as typed.
        const Json target_config = {{"url", std::string(trim_unicode_ws(form.url))}};
        // The origin goes along with every unmask request made through this object, so the lookup
        // knows which destination the stored secret is meant for.
        const auto masked = KORVU_TRY(masked_fields(ctx, args, secret_origin("rest_json", target_config)));
        form.bearer_token = KORVU_TRY(masked.take(std::move(form.bearer_token), "bearerToken"));
        // The headers text is compared as a whole: a mask standing inside one header of a longer
        // JSON text is not replaced.
        form.extra_headers_json = KORVU_TRY(masked.take(std::move(form.extra_headers_json), "extraHeadersJson"));
        return table_list(KORVU_TRY(configure_rest_json_engine(*ctx.app, form)));
    });

    table.add_async("configure_lakehouse_engine", [](Context& ctx, const Args& args) -> Result<Json> {
        LakehouseForm form;
        form.bucket_uri = KORVU_TRY(args.required<std::string>("bucketUri"));
        // Both clouds' fields are required arguments, so a call for an AWS bucket must still send
        // gcpKey, and the other way round.
        form.aws_access_key = KORVU_TRY(args.required<std::string>("awsAccessKey"));
        form.aws_secret_key = KORVU_TRY(args.required<std::string>("awsSecretKey"));
        form.aws_region = KORVU_TRY(args.required<std::string>("awsRegion"));
        form.gcp_key = KORVU_TRY(args.required<std::string>("gcpKey"));
        const auto masked = KORVU_TRY(masked_fields(ctx, args));
        // The lookup uses the names access_key_id, secret_access_key and credentials_json, not the
        // argument names. Changing one of these strings changes which stored field is asked for.
        form.aws_access_key = KORVU_TRY(masked.take(std::move(form.aws_access_key), "access_key_id"));
        form.aws_secret_key = KORVU_TRY(masked.take(std::move(form.aws_secret_key), "secret_access_key"));
        form.gcp_key = KORVU_TRY(masked.take(std::move(form.gcp_key), "credentials_json"));
        return table_list(KORVU_TRY(configure_lakehouse_engine(*ctx.app, form)));
    });

    table.add_async("activate_profile", [](Context& ctx, const Args& args) -> Result<Json> {
        auto key = KORVU_TRY(args.required<std::string>("profileKey"));
        // The store pointer may be null, so it is tested before it is dereferenced below.
        if (!ctx.credentials) return fail("credential store is not available");
        auto activated = KORVU_TRY(activate_profile(*ctx.app, *ctx.credentials, key));
        return records::encode(activated);
    });

    table.add_async("shadow_validate_sql", [](Context& ctx, const Args& args) -> Result<Json> {
        auto sql = KORVU_TRY(args.required<std::string>("sql"));
        // The snapshot is taken once, so the null test and the schema fetch look at the same
        // engine even if another one is made active in between.
        auto engine = ctx.app->engine->snapshot();
        if (!engine)
            return shadow_failure({"no engine connected; cannot fetch source schemas", std::nullopt,
                                   ShadowValidationErrorKind::session_init_failed});
        // The fetch is bounded by the configured query timeout, so a slow source cannot hold this
        // command without end.
        auto schema = fetch_schema_bounded(engine, query_limits_from_env().timeout_ms);
        // A failed schema fetch has the same kind as having no engine; only the message tells the
        // two apart.
        if (!schema)
            return shadow_failure({"get_schema_info failed: " + schema.error().message(), std::nullopt,
                                   ShadowValidationErrorKind::session_init_failed});
        // The validator receives just the schema and the SQL text, not the engine, which is why
        // the statement cannot reach the source from here.
        auto report = shadow_validate(*schema, sql);
        if (!report) return shadow_failure(report.error());
        return records::encode(*report);
    });
}

}  // namespace korvu
