/*
 * Works out how to reach a table's files and which metadata file describes its current state. The
 * bucket comes from the URI and the keys from the run target's configuration; together they form
 * the storage options. For an Iceberg table without a given pointer, the `metadata/` folder is
 * listed and the highest-ranking file name wins. Delta and Parquet pointers follow from the
 * location alone, with no access to storage.
 */
#include "app/lakehouse/publish_storage.hpp"

#include <fmt/format.h>

#include "query_engine/object_store/store.hpp"

namespace korvu {

namespace {

// The result is a view into the argument, so it must not outlive the text it was cut from.
std::string_view strip(std::string_view s, bool leading, bool trailing) {
    while (leading && s.starts_with('/')) s.remove_prefix(1);
    while (trailing && s.ends_with('/')) s.remove_suffix(1);
    return s;
}

std::optional<std::string_view> after_cloud_scheme(std::string_view uri) {
    for (std::string_view scheme : {"s3://", "gs://", "gcs://"})
        if (uri.starts_with(scheme)) return uri.substr(scheme.size());
    return std::nullopt;
}

// Unlike a plain read with an empty default, this keeps a missing member apart from an empty one,
// which lets the caller demand the S3 keys and still default the region.
std::optional<std::string> text_at(const Json& config, const char* key) {
    if (!config.is_object()) return std::nullopt;
    auto it = config.find(key);
    if (it == config.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

//! The version a metadata file's name starts with ("v12." or "00012-"), its
//! digits without leading zeros; none for other names.
std::optional<std::string> name_version(std::string_view name) {
    std::size_t at = name.starts_with('v') ? 1 : 0;
    std::size_t end = at;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    // Without digits there is no version, and digits that run to the end of the name lack the
    // separator that must follow them.
    if (end == at || end == name.size()) return std::nullopt;
    // The two forms do not mix: a leading "v" needs a dot after the digits and bare digits need a
    // dash, so `v12-a` and `12.json` have no version.
    if (!((at == 1 && name[end] == '.') || (at == 0 && name[end] == '-'))) return std::nullopt;
    std::string_view digits = name.substr(at, end - at);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return std::string(digits);
}

//! Whether `a` outranks `b`: by version number where they have one (writers
//! number v9 before v10, which byte order would put last), then by name in
//! byte order, then by the later modification.
bool outranks(const objstore::ObjectMeta& a, std::string_view a_name, const objstore::ObjectMeta& b,
              std::string_view b_name) {
    const auto va = name_version(a_name), vb = name_version(b_name);
    // Versions are compared as digit strings, so none is too long to hold. Without leading zeros
    // the longer string is the larger number: "10" beats "9" by length, and "12" beats "10" by
    // byte order.
    if (va && vb && *va != *vb) return va->size() != vb->size() ? va->size() > vb->size() : *va > *vb;
    // A name with a version outranks one without, whatever their dates.
    if (va.has_value() != vb.has_value()) return va.has_value();
    if (a_name != b_name) return a_name > b_name;
    return a.last_modified > b.last_modified;
}

bool valid_object_path(std::string_view key) {
    std::string_view rest = key.ends_with('/') ? key.substr(0, key.size() - 1) : key;
    if (rest.empty()) return false;
    // The bound includes `rest.size()` so that an empty last segment is seen too: `a//` loses one
    // slash, and the second then leaves an empty part, which is refused.
    for (std::size_t at = 0; at <= rest.size();) {
        std::size_t end = rest.find('/', at);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    // Read as `unsigned char` so that the bytes of UTF-8 names, 0x80 and above, do not turn
    // negative and fall under the control-character test.
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

Result<Json> storage_credentials_for_run_target(std::string_view kind, const Json& config, std::string_view uri) {
    auto rest = after_cloud_scheme(uri);
    if (!rest) return fail(fmt::format("expected s3:// or gs:// URI; got `{}`", uri));
    const std::string bucket(rest->substr(0, rest->find('/')));
    if (bucket.empty()) return fail(fmt::format("URI `{}` has empty bucket", uri));
    if (kind == "aws_glue" || kind == "aws_emr_serverless") {
        auto key = text_at(config, "access_key_id");
        if (!key) return fail("run_target missing access_key_id for S3 publish");
        auto secret = text_at(config, "secret_access_key");
        if (!secret) return fail("run_target missing secret_access_key for S3 publish");
        Json endpoint = nullptr;
        // An empty endpoint is treated like a missing one and stays null.
        if (auto e = text_at(config, "endpoint"); e && !e->empty()) endpoint = *e;
        return Json{{"lakehouse",
                     {{"s3",
                       {{"bucket", bucket},
                        {"region", text_at(config, "region").value_or("us-east-1")},
                        {"access_key_id", *key},
                        {"secret_access_key", *secret},
                        {"endpoint", endpoint}}}}}};
    }
    // A missing service account key is no error at this point, unlike the S3 keys above; it is
    // passed on as an empty string.
    if (kind == "gcp_dataproc" || kind == "gcp_bigquery")
        return Json{{"lakehouse",
                     {{"gcs",
                       {{"bucket", bucket},
                        {"service_account_input", text_at(config, "service_account_key_json").value_or("")}}}}}};
    return fail(fmt::format("publish hook does not yet know how to build storage credentials for run_target.kind=`{}`", kind));
}

std::string parse_storage_uri(std::string_view uri) {
    if (auto rest = after_cloud_scheme(uri)) {
        const auto slash = rest->find('/');
        if (slash == std::string_view::npos) return "";
        return std::string(strip(rest->substr(slash + 1), false, true));
    }
    if (uri.size() > 6 && uri.starts_with("file://")) return std::string(strip(uri.substr(7), true, true));
    return std::string(strip(uri, true, true));
}

Result<std::string> discover_metadata_pointer(const std::optional<std::string>& pointer, LakehouseTableFormat format,
                                              const std::string& location, const std::string& key_prefix,
                                              objstore::ObjectStore* store) {
    // A pointer given in the spec wins for all formats and is returned as it stands, with no look
    // at storage.
    if (pointer) return *pointer;
    if (format == LakehouseTableFormat::Delta) return location + "/_delta_log";
    if (format == LakehouseTableFormat::Parquet) return location;
    const std::string_view trimmed = strip(key_prefix, true, true);
    // A table at the root of its bucket has an empty prefix; it gets `metadata/` alone, since a
    // leading slash would make an empty path segment.
    const std::string folder = trimmed.empty() ? std::string("metadata/") : fmt::format("{}/metadata/", trimmed);
    if (!valid_object_path(folder))
        return fail(fmt::format("invalid metadata prefix `{}`: {}", folder, "empty, \".\" or \"..\" path segment"));
    // The store is tested only here because the returns above do not use it.
    if (!store) return fail("list metadata/ failed: no object store for the location");
    std::optional<objstore::ObjectMeta> best;
    std::string best_name;
    // Streamed: only the best candidate is held, whatever the folder holds.
    auto listed = store->list_each(folder, [&](const objstore::ObjectMeta& meta) {
        const std::string_view key = meta.key;
        const std::string_view name = key.substr(key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/') + 1);
        // Returning true asks for the next object, so a file of another kind is passed over and
        // the listing goes on.
        if (name.size() < 14 || !name.ends_with(".metadata.json")) return true;
        if (!best || outranks(meta, name, *best, best_name)) {
            best = meta;
            // `name` is a view into the key of the object being visited, so the name is copied to
            // last beyond this call.
            best_name = std::string(name);
        }
        return true;
    });
    if (!listed) return fail(fmt::format("list metadata/ failed: {}", listed.error().message()));
    if (!best) return fail(fmt::format("no Iceberg metadata.json under {}/metadata/", location));
    return fmt::format("{}/metadata/{}", location, best_name);
}

}  // namespace korvu
