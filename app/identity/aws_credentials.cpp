/*
 * Looks for AWS credentials on the local machine and describes what it found, in a fixed order:
 * environment variables, the shared credentials file, then cached SSO tokens. The first two
 * sources are final once present, so a broken one is reported with its error instead of being
 * passed over for the next. Everything outside the process is reached through the functions in
 * AwsDiscoveryEnv, which real_aws_discovery_env() binds to the real system. Key material leaves
 * only through the optional `keys` argument; the description carries a masked key id. An SSO token
 * is judged by the expiry written in its cache file.
 */
#include "app/identity/aws_credentials.hpp"

#include <charconv>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "app/identity/ini.hpp"
#include "app/identity/local_files.hpp"
#include "common/text.hpp"

namespace korvu::identity {

namespace {

constexpr std::string_view kNothingFound =
    "no AWS credentials found — set AWS_ACCESS_KEY_ID / run `aws configure` / run `aws sso login`";

//! A trimmed variable; none when unset or blank.
std::optional<std::string> env_trimmed(const AwsDiscoveryEnv& env, const char* name) {
    auto v = env.env_var(name);
    if (!v) return std::nullopt;
    std::string t(trim_unicode_ws(*v));
    if (t.empty()) return std::nullopt;
    return t;
}

// Accepts an optional sign and then digits only, so an empty piece, a lone sign, stray characters
// and overflow all give none. The sign is handled here because std::from_chars does not accept a
// leading plus.
std::optional<std::int64_t> signed_piece(std::string_view s) {
    std::string_view digits = s;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Read with the sign so that the most negative value fits.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// C++ division rounds toward zero; this rounds down, which years before 0 need: -1 / 400 is 0, but
// floor_div(-1, 400) is -1, the era that holds year -1. `b` must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Keeps empty pieces and returns at least one, even for empty text; parse_sso_expiry() relies on
// that when it reads the first time piece. The views point into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

//! The text after the last dot of the file name; none for a name whose only
//! dot leads it.
std::optional<std::string> extension_of(const std::filesystem::path& p) {
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// Fills in what every outcome of the shared file has in common. The success path starts from it
// too and then clears the error.
AwsCredentialDetection shared_profile_failure(const std::string& profile, const std::string& path, std::string error) {
    AwsCredentialDetection d;
    d.source = AwsCredentialSource::SharedProfile;
    d.profile = profile;
    d.path = path;
    d.error = std::move(error);
    return d;
}

}  // namespace

// Cuts by bytes and shows the first four, so `ABCD1234` becomes `ABCD…`. A shorter key is not
// shown at all.
std::string mask_access_key(std::string_view key) {
    if (key.size() < 4) return "(short key)";
    return fmt::format("{}…", key.substr(0, 4));
}

// Gives seconds since the Unix epoch in UTC, or none when a piece is missing or not a number.
// Pieces are not checked against the calendar: hour 24 simply runs on into the next day.
std::optional<std::int64_t> parse_sso_expiry(std::string_view text) {
    std::string_view rest = text;
    // Removes at most one UTC marker. Another offset directly after the seconds stays in that
    // piece, as in `00+02`, and signed_piece() refuses it.
    if (rest.ends_with("Z")) rest.remove_suffix(1);
    else if (rest.ends_with("+0000")) rest.remove_suffix(5);
    else if (rest.ends_with("+00:00")) rest.remove_suffix(6);
    // A date without a `T` part means midnight.
    std::string_view date = rest, time = "00:00:00";
    if (auto t = rest.find('T'); t != std::string_view::npos) {
        date = rest.substr(0, t);
        time = rest.substr(t + 1);
    }
    auto date_pieces = split(date, '-');
    if (date_pieces.size() < 3) return std::nullopt;
    // Fractions are dropped before splitting, so `30.999` counts as 30 seconds.
    if (auto dot = time.find('.'); dot != std::string_view::npos) time = time.substr(0, dot);
    auto time_pieces = split(time, ':');
    auto year = signed_piece(date_pieces[0]), month = signed_piece(date_pieces[1]), day = signed_piece(date_pieces[2]);
    auto hour = signed_piece(time_pieces[0]);
    // Absent minutes or seconds count as 0, while present but unreadable ones become none and fail
    // the whole parse. `T10` is 10:00:00; `T10:xx` is refused.
    std::optional<std::int64_t> minute = 0, second = 0;
    if (time_pieces.size() > 1) minute = signed_piece(time_pieces[1]);
    if (time_pieces.size() > 2) second = signed_piece(time_pieces[2]);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // Days from civil, in wrapping arithmetic: absurd pieces give an absurd
    // instant, never undefined behaviour.
    auto wrap = [](auto op, std::int64_t a, std::int64_t b) {
        return static_cast<std::int64_t>(op(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b)));
    };
    auto add = [&](std::int64_t a, std::int64_t b) { return wrap(std::plus<>(), a, b); };
    auto sub = [&](std::int64_t a, std::int64_t b) { return wrap(std::minus<>(), a, b); };
    auto mul = [&](std::int64_t a, std::int64_t b) { return wrap(std::multiplies<>(), a, b); };
    std::int64_t y = *year, m = *month;
    // Counts years from March, so that a leap day falls at the end of its year. January and
    // February become months 10 and 11 of the year before; March becomes month 0.
    if (sub(m, 3) < 0) {
        y = sub(y, 1);
        m = add(m, 9);
    } else {
        m = sub(m, 3);
    }
    // Splits the year into 400-year cycles of 146097 days and a year from 0 to 399 within the
    // cycle, so the leap-year terms below work on a small non-negative number.
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = sub(y, mul(era, 400));
    std::int64_t days = add(mul(era, 146097), mul(yoe, 365));
    days = add(days, floor_div(yoe, 4));
    days = sub(days, floor_div(yoe, 100));
    // Gives the days before month m in a year starting in March: 0 for March, 31 for April, 61 for
    // May.
    days = add(days, floor_div(add(mul(153, m), 2), 5));
    days = add(days, *day);
    // Moves day zero to 1970-01-01; the day of the month counts from 1, which this constant
    // includes. For 2024-03-01 the era is 5 and the year in it 24: 730485 + 8760 + 6 - 0 + 0 + 1 =
    // 739252, less 719469 is 19783 days, or 1709251200 seconds.
    days = sub(days, 719469);
    std::int64_t secs = mul(days, 86400);
    secs = add(secs, mul(*hour, 3600));
    secs = add(secs, mul(*minute, 60));
    return add(secs, *second);
}

// Failures come back as a detection with `error` set. `keys` may be null, and is written only when
// the environment or the shared file yields a full pair; a caller must not expect it to be filled
// after an SSO result.
AwsCredentialDetection discover_aws_credentials(const AwsDiscoveryEnv& env, AwsFoundKeys* keys) {
    // 1. The environment decides alone once an access key id is set.
    if (auto key_id = env_trimmed(env, "AWS_ACCESS_KEY_ID")) {
        AwsCredentialDetection d;
        d.source = AwsCredentialSource::EnvironmentVariable;
        d.principal_hint = mask_access_key(*key_id);
        auto secret = env_trimmed(env, "AWS_SECRET_ACCESS_KEY");
        // Returns instead of trying the file, so a half-set environment shows up as an error
        // rather than being hidden by other credentials. A blank secret counts as missing.
        if (!secret) {
            d.credential_kind = AwsCredentialKind::StaticKeys;
            d.error = "$AWS_ACCESS_KEY_ID is set but $AWS_SECRET_ACCESS_KEY is missing";
            return d;
        }
        auto token = env_trimmed(env, "AWS_SESSION_TOKEN");
        d.available = d.valid = true;
        d.credential_kind = token ? AwsCredentialKind::StaticKeysWithSession : AwsCredentialKind::StaticKeys;
        if (keys) *keys = AwsFoundKeys{*key_id, *secret, token};
        return d;
    }

    // May be none. A file named by the environment can still be used then, but the SSO step is
    // skipped.
    const auto config_dir = env.aws_config_dir();

    // 2. An existing shared credentials file is final, whatever it holds.
    std::optional<std::filesystem::path> file;
    // A named file replaces the default rather than adding to it: if it does not exist, the
    // default path is not tried and the search goes on to the SSO cache.
    if (auto named = env_trimmed(env, "AWS_SHARED_CREDENTIALS_FILE")) file = std::filesystem::path(*named);
    else if (config_dir) file = *config_dir / "credentials";
    if (file && env.path_exists(*file)) {
        const std::string profile = env_trimmed(env, "AWS_PROFILE").value_or("default");
        const std::string path = file->string();
        auto text = env.read_text_file(*file);
        if (!text)
            return shared_profile_failure(profile, path,
                                          fmt::format("failed to read AWS credentials file: {}", text.error().message()));
        auto ini = parse_ini(*text);
        if (!ini)
            return shared_profile_failure(profile, path,
                                          fmt::format("AWS credentials file is malformed INI: {}", ini.error().message()));
        auto section = ini->find(profile);
        if (section == ini->end())
            return shared_profile_failure(profile, path,
                                          fmt::format("profile `{}` not found in credentials file", profile));
        // Missing and blank values both become an empty string, so one emptiness test covers the
        // two cases.
        auto value_of = [&](std::string_view key) -> std::string {
            auto it = section->second.find(key);
            return it == section->second.end() ? std::string() : std::string(trim_unicode_ws(it->second));
        };
        const std::string key_id = value_of("aws_access_key_id");
        const std::string secret = value_of("aws_secret_access_key");
        if (key_id.empty() || secret.empty())
            return shared_profile_failure(profile, path,
                                          "profile is missing aws_access_key_id or aws_secret_access_key");
        AwsCredentialDetection d = shared_profile_failure(profile, path, "");
        d.error.reset();
        d.available = d.valid = true;
        d.credential_kind = AwsCredentialKind::SharedProfile;
        d.principal_hint = fmt::format("{} ({})", profile, mask_access_key(key_id));
        if (keys) {
            // The session token is optional; an empty one must become none, so that the caller
            // does not take it for a real token.
            std::string token = value_of("aws_session_token");
            *keys = AwsFoundKeys{key_id, secret, token.empty() ? std::nullopt : std::optional<std::string>(token)};
        }
        return d;
    }

    // 3. The first cached SSO token that is still valid.
    if (config_dir) {
        const auto cache = *config_dir / "sso" / "cache";
        if (env.path_exists(cache)) {
            if (auto entries = env.list_directory(cache)) {
                // Read once, so that all entries are measured against the same instant.
                const auto now = static_cast<std::int64_t>(env.unix_now_secs());
                for (const auto& entry : *entries) {
                    auto ext = extension_of(entry);
                    // Compares the extension exactly, case included; files with other extensions
                    // are never opened.
                    if (!ext || (*ext != "json" && *ext != "ext_json")) continue;
                    auto doc = env.read_json_file(entry);
                    // An unreadable or unexpected cache file is passed over, not reported, since
                    // another entry may still hold a live token.
                    if (!doc || !doc->is_object()) continue;
                    auto text_of = [&](const char* key) -> std::optional<std::string> {
                        auto it = doc->find(key);
                        if (it == doc->end() || !it->is_string()) return std::nullopt;
                        return it->get<std::string>();
                    };
                    auto expires = text_of("expiresAt");
                    if (!expires) continue;
                    auto at = parse_sso_expiry(trim_unicode_ws(*expires));
                    // A token expiring at this very second already counts as expired, and so does
                    // one whose expiry cannot be parsed.
                    if (!at || *at <= now) continue;
                    AwsCredentialDetection d;
                    d.available = d.valid = true;
                    d.source = AwsCredentialSource::SsoCache;
                    d.credential_kind = AwsCredentialKind::SsoSession;
                    d.path = entry.string();
                    // Prefers the start URL, then the region, then a fixed text, so the hint is
                    // set even for a sparse cache file.
                    if (auto start = text_of("startUrl")) d.principal_hint = *start;
                    else if (auto region = text_of("region")) d.principal_hint = *region;
                    else d.principal_hint = "aws sso session";
                    // Stops at the first live entry in the order the directory listing gave, not
                    // at the one that expires last.
                    return d;
                }
            }
        }
    }

    AwsCredentialDetection none;
    none.error = std::string(kNothingFound);
    return none;
}

std::optional<std::filesystem::path> aws_config_dir() {
    auto home = env_var_utf8("HOME");
    // Without a home directory there is no default location, and discovery is left with the
    // environment variables.
    if (!home) return std::nullopt;
    return std::filesystem::path(*home) / ".aws";
}

AwsDiscoveryEnv real_aws_discovery_env() {
    AwsDiscoveryEnv env;
    env.env_var = [](const char* name) { return env_var_utf8(name); };
    env.path_exists = [](const std::filesystem::path& p) {
        // The error_code form does not throw; a path that cannot be examined answers false and is
        // treated as absent.
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    };
    env.read_text_file = [](const std::filesystem::path& p) { return read_local_text_file(p); };
    env.read_json_file = [](const std::filesystem::path& p) { return read_local_json_file(p); };
    env.list_directory = [](const std::filesystem::path& p) { return list_local_directory(p); };
    env.aws_config_dir = [] { return aws_config_dir(); };
    env.unix_now_secs = [] {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
        // A clock set before 1970 gives a negative count, which the unsigned result would turn
        // into a huge number; it is reported as 0 instead.
        return s < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(s);
    };
    return env;
}

}  // namespace korvu::identity
