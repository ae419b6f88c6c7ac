/*
 * Turns a sink profile into storage options, and those options into an object store for one URI.
 * `resolve_sink_credentials_ref` parses the profile's JSON and merges the secret document over it;
 * its result is what `build_sink_store` expects as `options`. The URI scheme then picks the S3 or
 * the GCS section, whose fields are checked before a store is built. Failures are returned as
 * text.
 */
#include "app/lakehouse/sink_store.hpp"

#include <fmt/format.h>

#include "app/platform/credential_entries.hpp"
#include "common/text.hpp"
#include "query_engine/object_store/url.hpp"
#include "query_engine/open_tables/cloud_errors.hpp"

namespace korvu::lakehouse {

namespace {

using opentab::classify_cloud_error;
using opentab::coded_error_text;

// Returns the bare `unexpected`, which converts to the result type of either public function, so
// both can return it directly.
std::unexpected<std::string> config_error(std::string_view message) {
    return std::unexpected(coded_error_text("cloud_config", message));
}

// A member of another type counts as absent: {"region": 5} yields none, and the caller then uses
// its default or reports the field as missing.
std::optional<std::string> string_member(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

//! `lakehouse.<member>`, or none when either level is missing.
const Json* settings_of(const Json& options, const char* member) {
    // The result points into `options` and is valid only while that object lives unchanged.
    if (!options.is_object()) return nullptr;
    auto lake = options.find("lakehouse");
    if (lake == options.end() || !lake->is_object()) return nullptr;
    auto it = lake->find(member);
    return it == lake->end() ? nullptr : &*it;
}

// Returns an error text, or none when the URI may be used. A missing or blank `bucket` sets no
// restriction. The message already carries its "cloud_config" code, so callers must not wrap it
// again.
std::optional<std::string> bucket_mismatch(const Json& settings, const char* member, const std::string& uri_bucket) {
    auto wanted = string_member(settings, "bucket");
    if (!wanted) return std::nullopt;
    const std::string trimmed(trim_unicode_ws(*wanted));
    if (trimmed.empty() || trimmed == uri_bucket) return std::nullopt;
    return fmt::format("cloud_config: lakehouse.{}.bucket ({}) does not match URI bucket ({})", member, trimmed, uri_bucket);
}

// The reader's own wording on a fault, without the text it quotes: it may be
// part of a key.
std::expected<Json, std::string> read_json(std::string_view text) {
    auto value = parse_outside_json(text);
    if (!value) return std::unexpected(parse_message_without_input(value.error().message()));
    return std::move(*value);
}

}  // namespace

void merge_json_value(Json& target, const Json& overlay) {
    // Also ends the recursion's edge cases at the top level: if either side is not an object,
    // nothing of the old target survives.
    if (!target.is_object() || !overlay.is_object()) {
        target = overlay;
        return;
    }
    for (auto it = overlay.begin(); it != overlay.end(); ++it) {
        // Only two objects are merged further. Laying {"s3":{"secret_access_key":"k"}} over
        // {"s3":{"region":"r"}} keeps the region and adds the key, while a null or an array in the
        // overlay replaces the old value.
        auto found = target.find(it.key());
        if (found != target.end() && found->is_object() && it->is_object()) merge_json_value(*found, *it);
        else target[it.key()] = *it;
    }
}

std::string store_builder_error_text(const Error& error) { return classify_cloud_error(error.message()); }

// The secret is optional at each step: a blank reference, no stored entry or a blank entry gives
// the profile's own options. Fields still absent then show up as errors in `build_sink_store`.
std::expected<Json, std::string> resolve_sink_credentials_ref(const SinkProfileRow& profile, const SinkSecrets& secrets) {
    auto options = read_json(trim_unicode_ws(profile.options_json));
    if (!options) return config_error(fmt::format("invalid sink profile options_json: {}", options.error()));
    const std::string ref(trim_unicode_ws(profile.credentials_ref.value_or("")));
    if (ref.empty()) return options;
    // Checked after the blank reference, so a profile without a secret works for callers that have
    // no store.
    if (!secrets.store) return std::unexpected(std::string("credential store is not available"));
    auto entry = load_connection_secret(*secrets.store, secrets.workspace_id, ref);
    if (!entry) return std::unexpected(entry.error().message());
    if (!*entry) return options;
    const std::string_view text = trim_unicode_ws(**entry);
    if (text.empty()) return options;
    auto overlay = read_json(text);
    if (!overlay) return config_error(fmt::format("invalid keyring JSON for credentials_ref {}: {}", ref, overlay.error()));
    // The overlay is the secret document, so its values win over those in `options_json`.
    merge_json_value(*options, *overlay);
    return options;
}

std::expected<std::shared_ptr<objstore::ObjectStore>, std::string> build_sink_store(std::string_view uri_text,
                                                                                   const Json& options) {
    const std::string_view uri = trim_unicode_ws(uri_text);
    // The scheme is matched in lower case only, and this runs before parsing, so any other scheme
    // gets one fixed message.
    if (uri.size() <= 4 || !(uri.starts_with("s3://") || uri.starts_with("gs://") || uri.starts_with("gcs://")))
        return std::unexpected(coded_error_text("cloud_invalid_uri", "expected s3://, gs://, or gcs:// URI"));
    auto parts = parse_cloud_url_string_error(uri);
    if (!parts) return std::unexpected(classify_cloud_error("invalid_uri: " + parts.error()));
    // Only the bucket matters here. The store covers the whole bucket, and callers give the path
    // with each read.
    const auto& [kind, bucket, path] = *parts;
    (void)path;
    Result<std::shared_ptr<objstore::ObjectStore>> built;
    if (uri.starts_with("s3://")) {
        const Json* s3 = settings_of(options, "s3");
        if (!s3)
            return config_error(
                "sink profile options_json must include lakehouse.s3 { region, access_key_id, secret_access_key, "
                "endpoint? } for S3 published assets");
        S3SinkStoreOptions o;
        o.bucket = bucket;
        // The region has a default, but both key fields must be present as strings.
        o.region = string_member(*s3, "region").value_or("us-east-1");
        auto key_id = string_member(*s3, "access_key_id");
        if (!key_id) return config_error("lakehouse.s3.access_key_id missing");
        auto secret = string_member(*s3, "secret_access_key");
        if (!secret) return config_error("lakehouse.s3.secret_access_key missing");
        o.access_key_id = std::move(*key_id);
        o.secret_access_key = std::move(*secret);
        o.endpoint = string_member(*s3, "endpoint");
        // Compared before the builder is called, so options meant for one bucket do not open
        // another.
        if (auto mismatch = bucket_mismatch(*s3, "s3", bucket)) return std::unexpected(std::move(*mismatch));
        built = build_s3_store_for_sink(o);
    } else {
        const Json* gcs = settings_of(options, "gcs");
        if (!gcs)
            return config_error(
                "sink profile options_json must include lakehouse.gcs { service_account_input } for GCS published assets");
        GcsSinkStoreOptions o;
        o.bucket = bucket;
        // An absent value is not an error at this point; it reaches the builder as an empty
        // string.
        o.service_account_input = string_member(*gcs, "service_account_input").value_or("");
        if (auto mismatch = bucket_mismatch(*gcs, "gcs", bucket)) return std::unexpected(std::move(*mismatch));
        built = build_gcs_store_for_sink(o);
    }
    if (!built) return std::unexpected(store_builder_error_text(built.error()));
    return std::move(*built);
}

}  // namespace korvu::lakehouse
