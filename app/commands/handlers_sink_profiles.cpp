// Sink profiles (where materialised data lands) and the resolution of a
// layer and relative path into a sink URI under one of them.
#include <algorithm>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/commands/profile_secrets.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/records/catalog_answers.hpp"
#include "app/records/input_forms.hpp"
#include "app/records/catalog_row_forms.hpp"
#include "app/records/workbench_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/util/connection_inputs.hpp"
#include "common/json.hpp"
#include "app/util/redaction.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

Json profile_json(const SinkProfileRow& row) {
    Json out = records::encode(row);
    // The row keeps the flag as a number; the answer needs a real boolean, so 0 becomes false and
    // any other value true. It is set after encoding so that this value is the one that stands.
    out["isDefault"] = row.is_default != 0;
    return out;
}

//! Option members that hold secrets: those the redaction rule names, and a
//! pasted service-account document.
bool secret_option(std::string_view key) { return key == "service_account_input" || key_names_secret(key); }

//! The options as stored: secret members become the mask, their values going
//! to the profile's credential entry (a mask sent back keeps the stored value).
//! Options without secret members are stored exactly as sent.
Result<std::string> keep_option_secrets(Context& ctx, const SinkProfileInput& profile, std::string options) {
    // Text that is not a JSON object has no members to separate and goes back unchanged.
    auto doc = parse_outside_json(options);
    if (!doc || !doc->is_object()) return options;
    Json secrets = Json::object();
    for (auto it = doc->begin(); it != doc->end(); ++it) {
        if (!secret_option(it.key())) continue;
        // The value is copied before the mask replaces it; the other way round, the mask would be
        // saved as the secret. Given {"region":"a","service_account_input":"b"}, `secrets`
        // receives "b" and the document keeps "a" and the mask.
        secrets[it.key()] = *it;
        it.value() = std::string(kSecretMask);
    }
    if (secrets.empty()) return options;
    if (!ctx.credentials) return fail("credential store is not available");
    // Without a credentials reference the entry name is derived from the profile id, so profile
    // "main" uses "sink_profile_main". Changing this pattern would cut existing profiles off from
    // their saved entries.
    const std::string entry = profile.credentials_ref.value_or(fmt::format("sink_profile_{}", profile.profile_id));
    auto scope = KORVU_TRY(secret_scope(ctx, std::nullopt));
    KORVU_TRY_VOID(check_entry_names(scope.workspace, entry));
    // The stored entry is read first because a mask in the new options stands for the value
    // already saved. Nothing is written when the merge leaves the entry as it was.
    auto stored = KORVU_TRY(load_profile_secret(*ctx.credentials, scope, entry));
    auto merged = KORVU_TRY(merge_masked_secret(to_json_text(secrets), stored));
    if (merged != stored) KORVU_TRY_VOID(save_connection_secret(*ctx.credentials, scope.workspace, entry, merged));
    return to_json_text(*doc);
}

Result<Json> upsert_sink(Context& ctx, const Args& args) {
    auto profile = KORVU_TRY(args.required<SinkProfileInput>("profile"));
    // The result is dropped on purpose: the call only makes the command fail early when there is
    // no knowledge base, before the credential store is touched.
    KORVU_TRY(require_kb(*ctx.app));
    if (trim_unicode_ws(profile.landing_prefix).empty()) return fail("sink profile landing_prefix cannot be empty");
    if (trim_unicode_ws(profile.curated_prefix).empty()) return fail("sink profile curated_prefix cannot be empty");
    std::string options = profile.options_json.value_or("{}");
    // Measures the options as sent, before any secret is replaced by the shorter or longer mask.
    KORVU_TRY_VOID(check_kb_payload_size("sink_profiles.options_json", options.size()));
    // Refusals come first; the credential store is asked without the
    // knowledge base's slot held.
    options = KORVU_TRY(keep_option_secrets(ctx, profile, std::move(options)));
    const bool is_default = profile.is_default.value_or(false);
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    // `kb` refers into what `slot` holds, so `slot` must stay in scope until the last use.
    const KnowledgeBase& kb = **slot;
    auto row = KORVU_TRY(upsert_sink_profile(kb, profile.profile_id, profile.name, is_default,
                                             profile.landing_prefix, profile.curated_prefix,
                                             profile.credentials_ref, options));
    return profile_json(row);
}

Result<Json> list_sinks(Context& ctx, const Args& args) {
    // An absent limit means 200, and a given one is forced into 1 to 1000: 0 becomes 1 and 5000
    // becomes 1000.
    const std::int64_t limit = std::clamp<std::int64_t>(KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(200), 1, 1000);
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    auto rows = KORVU_TRY(list_sink_profiles(kb, limit));
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(profile_json(r));
    return out;
}

Result<Json> default_sink(Context& ctx, const Args&) {
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    auto row = KORVU_TRY(get_default_sink_profile(kb));
    return row ? profile_json(*row) : Json(nullptr);
}

//! A path that climbs out of its prefix, or one written with Windows
//! separators that some stores read as climbing.
bool escapes_prefix(std::string_view path) {
    if (path.find('\\') != std::string_view::npos) return true;
    std::size_t start = 0;
    // Whole segments are compared, so "a/../b" is refused while "a..b" passes. The bound includes
    // path.size() so that the empty segment after a trailing slash is handled like the others and
    // ends the loop.
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        if (path.substr(start, end == std::string_view::npos ? path.npos : end - start) == "..") return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

Result<Json> resolve_pointer(Context& ctx, const Args& args) {
    auto request = KORVU_TRY(args.required<MaterializationPointerRequest>("request"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // Trimming and lowering let " Landing " match; the answer carries this normalised form.
    const std::string layer = unicode_lower(trim_unicode_ws(request.layer));
    if (layer != "landing" && layer != "curated") return fail("layer must be either 'landing' or 'curated'");
    // A view into `request`, which must outlive it.
    const std::string_view relative = trim_unicode_ws(request.relative_path);
    if (relative.empty()) return fail("relative_path cannot be empty");
    if (escapes_prefix(relative)) return fail("relative_path must not contain '..' segments or backslashes");
    std::optional<SinkProfileRow> profile;
    // A named profile that does not exist is an error. It does not fall back to the default, which
    // would send data to a place the caller did not choose.
    if (request.profile_id) {
        profile = KORVU_TRY(get_sink_profile(kb, *request.profile_id));
        if (!profile) return fail(fmt::format("sink profile '{}' not found", *request.profile_id));
    } else {
        profile = KORVU_TRY(get_default_sink_profile(kb));
        if (!profile) return fail("No default sink profile configured");
    }
    // The layer was checked above, so anything but "landing" is "curated" here.
    const std::string& prefix = layer == "landing" ? profile->landing_prefix : profile->curated_prefix;
    return records::encode(MaterializationPointer{profile->profile_id, layer, join_uri_path(prefix, relative)});
}

}  // namespace

void register_sink_profile_commands(CommandTable& table) {
    table.add_async("upsert_sink_profile", upsert_sink);
    table.add_async("list_sink_profiles", list_sinks);
    table.add_async("get_default_sink_profile", default_sink);
    table.add_async("resolve_materialization_pointer", resolve_pointer);
}

}  // namespace korvu
