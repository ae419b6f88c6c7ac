/*
 * Turns a run target's settings into access to Google: a credential document, a bearer token made
 * from it, or a BigQuery engine. The token path first picks the document's text, then reads its
 * type to choose a parser, and exchanges the parsed credentials for a token. Nothing is kept
 * between calls here, so a token request looks the document up again. The BigQuery path skips that
 * lookup and hands the configured key to the engine as it stands.
 */
#include "app/run_targets/google_credentials.hpp"

#include <fmt/format.h>

#include "app/identity/local_files.hpp"
#include "common/text.hpp"
#include "query_engine/bigquery/bigquery_engine.hpp"
#include "query_engine/object_store/google_token.hpp"

namespace korvu {

namespace {
bool blank(std::string_view s) { return trim_unicode_ws(s).empty(); }
}  // namespace

Result<std::string> find_gcloud_adc(const DataprocConfig& config) {
    if (!blank(config.service_account_key_json)) return config.service_account_key_json;
    // A variable holding only whitespace counts as unset, and the lookup goes on to the gcloud
    // file.
    if (auto path = identity::env_var_utf8("GOOGLE_APPLICATION_CREDENTIALS"); path && !blank(*path)) {
        const std::string p(trim_unicode_ws(*path));
        auto text = identity::read_local_text_file(p);
        // Once the variable names a file, a failed read ends the lookup; it does not fall back to
        // the gcloud file, which could belong to another account.
        if (!text)
            return fail(fmt::format("Dataproc: failed to read GOOGLE_APPLICATION_CREDENTIALS at {}: {}", p,
                                    text.error().message()));
        return *text;
    }
    if (const std::string path = google::gcloud_adc_path(); !path.empty()) {
        auto text = identity::read_local_text_file(path);
        if (!text)
            return fail(fmt::format(
                "Dataproc: no service_account_key_json configured and no ADC file at {}: {}. Run `gcloud auth "
                "application-default login` or provide a service-account key.",
                path, text.error().message()));
        return *text;
    }
    return fail(
        "Dataproc: no service_account_key_json configured, GOOGLE_APPLICATION_CREDENTIALS not set, and could not "
        "resolve a home directory to look for an ADC file. Provide a service-account key, set "
        "GOOGLE_APPLICATION_CREDENTIALS, or run `gcloud auth application-default login`.");
}

Result<std::string> dataproc_access_token(const DataprocConfig& config) {
    const std::string text = KORVU_TRY(find_gcloud_adc(config));
    auto doc = parse_outside_json(text);
    if (!doc) return fail(fmt::format("invalid GCP credential JSON: {}", doc.error().message()));
    // A document that is no object, or whose "type" is missing or not a string, is handled as a
    // service-account key, so that parser's error is the one reported.
    std::string type = "service_account";
    if (doc->is_object())
        if (auto t = doc->find("type"); t != doc->end() && t->is_string()) type = t->get<std::string>();
    google::Credentials creds;
    if (type == "service_account") {
        auto key = google::parse_service_account_key(text);
        if (!key) return fail(fmt::format("invalid service-account JSON: {}", key.error()));
        creds.kind = google::Credentials::Kind::service_account;
        creds.key = std::move(*key);
        creds.source = "run target";
    } else if (type == "authorized_user") {
        auto c = google::credentials_from_json(text, "run target");
        if (!c) return fail(fmt::format("invalid authorized-user JSON: {}", c.error().message()));
        creds = std::move(*c);
    } else {
        return fail(fmt::format(
            "GCP credential type `{}` is not supported. Provide a service-account JSON or run `gcloud auth "
            "application-default login` to generate an authorized-user credential.",
            type));
    }
    // Both branches fill the same credentials value, so the token exchange does not depend on the
    // document's type.
    auto token = google::fetch_access_token(creds, kCloudPlatformScope);
    if (!token) return fail(fmt::format("acquire GCP access token failed: {}", token.error().message()));
    return *token;
}

Result<std::shared_ptr<BigQueryEngine>> bigquery_run_target_client(const BigQueryRunTargetConfig& config) {
    auto engine = BigQueryEngine::create(config.project_id, config.dataset_id, config.service_account_key_json);
    if (!engine) return fail(fmt::format("BigQuery client init failed: {}", engine.error().message()));
    return *engine;
}

}  // namespace korvu
