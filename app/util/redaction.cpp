#include "app/util/redaction.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/json.hpp"
#include "app/util/pcre_pattern.hpp"

namespace korvu {
namespace {

// The URL password: what lies between the user name's colon and the at sign
// after "://". The user name stays so that the text still says who failed.
// Possessive runs: the classes exclude the character that follows them, so
// giving characters back could never help, and a long text must not backtrack.
constexpr std::string_view kUrlPassword = R"((?i)(://[^:@\s]++:)[^@\s]++(@))";

// Words that make a pair's value a secret. "pwd"/"passwd" are the short forms
// that libpq, ODBC and JDBC strings use. "key" names a secret (api_key, apiKey,
// secret_key, private_key, access_key) except where the word before it says it
// is an identifier: profile_key, workspaceKey, primary-key, cache.key ... keep
// their values readable in logs.
// The look-behind runs only after "key" itself matched, so a long run of name
// characters costs no more than before.
#define KORVU_KEY_NOT_AN_IDENTIFIER \
    "key(?<!" \
    "profilekey|profile_key|profile-key|profile\\.key|" \
    "workspacekey|workspace_key|workspace-key|workspace\\.key|" \
    "primarykey|primary_key|primary-key|primary\\.key|" \
    "foreignkey|foreign_key|foreign-key|foreign\\.key|" \
    "partitionkey|partition_key|partition-key|partition\\.key|" \
    "sortkey|sort_key|sort-key|sort\\.key|" \
    "cachekey|cache_key|cache-key|cache\\.key|" \
    "idempotencykey|idempotency_key|idempotency-key|idempotency\\.key|" \
    "dedupkey|dedup_key|dedup-key|dedup\\.key|" \
    "rowkey|row_key|row-key|row\\.key|" \
    "groupkey|group_key|group-key|group\\.key|" \
    "requestkey|request_key|request-key|request\\.key|" \
    "tablekey|table_key|table-key|table\\.key|" \
    "columnkey|column_key|column-key|column\\.key|" \
    "objectkey|object_key|object-key|object\\.key|" \
    "lookupkey|lookup_key|lookup-key|lookup\\.key|" \
    "routingkey|routing_key|routing-key|routing\\.key|" \
    "joinkey|join_key|join-key|join\\.key|" \
    "uniquekey|unique_key|unique-key|unique\\.key|" \
    "datasetkey|dataset_key|dataset-key|dataset\\.key|" \
    "schemakey|schema_key|schema-key|schema\\.key|" \
    "cursorkey|cursor_key|cursor-key|cursor\\.key|" \
    "pagekey|page_key|page-key|page\\.key" \
    ")"
#define KORVU_SECRET_WORDS "(?:password|passwd|pwd|secret|token|" KORVU_KEY_NOT_AN_IDENTIFIER "|credential)"

// "name":"value" in JSON text; the value may hold escaped characters.
// The look-ahead lets only quoted names that a colon follows start the costly
// search for a secret word inside them; the atomic group stops a value that
// does not match from retrying the name at each earlier secret word.
constexpr std::string_view kJsonPair =
    "(?i)(?=\"[^\"\\\\]*+\"\\s*+:)"
    "(?>(\"[^\"\\\\]*" KORVU_SECRET_WORDS "[^\"\\\\]*+\"\\s*:\\s*))(?:\"(?:[^\"\\\\]|\\\\.)*+\"|[^\\s,}\\]\"]+)";

// name=value, as in connection strings, URL queries and command lines; a quoted
// value is hidden up to its closing quote.
// A name starts where a run of name characters starts, and only a run that "="
// follows is searched for a secret word: without these two anchors every
// position of a long run (a Base64 blob in a driver error) would rescan the rest
// of it, and a 100 kB text would take minutes. The atomic group as above.
constexpr std::string_view kAssignPair =
    "(?i)(?<![\\w.-])(?=[\\w.-]*+\\s*+=)"
    "(?>([\\w.-]*" KORVU_SECRET_WORDS "[\\w.-]*+\\s*=\\s*))(?:'(?:[^'\\\\]|\\\\.)*+'|\"(?:[^\"\\\\]|\\\\.)*+\"|[^\\s&;,'\"]+)";

// The credential of an Authorization header or a "Bearer ..." text, whatever
// its length. Prose ("bearer token rejected") has no digit and is short, so
// only a run with a digit or of 16 characters and more counts as a token.
constexpr std::string_view kBearerToken =
    "(?i)\\b(bearer\\s++)(?=[A-Za-z._~+/=-]*+[0-9]|[A-Za-z0-9._~+/=-]{16})[A-Za-z0-9._~+/=-]++";

// A JSON Web Token: Base64url of a '{"' header, a '{"' payload, a signature.
// Its dots cut it into runs that the long-token rule would miss. It starts
// only where a run starts, so a run full of "eyJ" is scanned once.
constexpr std::string_view kJwt = "(?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]{4,}+\\.eyJ[A-Za-z0-9_-]{4,}+\\.[A-Za-z0-9_-]*+";

// An AWS access key id (long-lived or temporary), too short for the long-token rule.
constexpr std::string_view kAwsAccessKeyId = "(?<![A-Za-z0-9])(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Za-z0-9])";

// Keys, tokens and Base64 blobs: long runs of their alphabet.
constexpr std::size_t kLongTokenLength = 48;

bool is_token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == '_' || c == '-';
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One piece of a name: "region", "Role", "ARN", "executionRoleArn", "s3",
// "v2", "2024". Random key material fails this almost at once: its pieces
// are long, mix digits into letters and change case at random.
bool is_plain_word(std::string_view piece) {
    if (piece.empty()) return true;  // "a//b", a leading "/"
    if (piece.size() > 24) return false;
    std::size_t i = 0;
    while (i < piece.size() && !is_digit(piece[i])) {
        char c = piece[i];
        // An upper-case letter starts a word; inside a word it must be
        // followed by a lower-case letter (camelCase) or stay in a capital run.
        if (is_upper(c) && i > 0 && is_lower(piece[i - 1]) && !(i + 1 < piece.size() && is_lower(piece[i + 1])))
            return false;
        ++i;
    }
    const std::size_t letters = i;
    while (i < piece.size() && is_digit(piece[i])) ++i;
    if (i != piece.size()) return false;  // a letter after a digit
    return letters > 0 ? piece.size() - letters <= 4 : piece.size() <= 8;
}

// Field lists, paths and identifiers ("region/application_id/execution_role_arn")
// are words joined by '/', '_' or '-'; keys and Base64 blobs are not. '+' and
// '=' occur only in the latter.
bool reads_as_words(std::string_view run) {
    if (run.find_first_of("+=") != std::string_view::npos) return false;
    if (run.find_first_of("/_-") == std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= run.size()) {
        std::size_t end = run.find_first_of("/_-", start);
        if (end == std::string_view::npos) end = run.size();
        if (!is_plain_word(run.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

// Hides every run of kLongTokenLength or more token characters that does not
// read as words. A plain scan: linear in the text, whatever it holds.
std::string hide_long_tokens(std::string text) {
    std::string out;
    std::size_t copied = 0;  // text before this is already in out
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_token_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_token_char(text[end])) ++end;
        std::string_view run(text.data() + i, end - i);
        if (run.size() >= kLongTokenLength && !reads_as_words(run)) {
            out.append(text, copied, i - copied);
            out += kRedacted;
            copied = end;
        }
        i = end;
    }
    if (copied == 0) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

Code compile(std::string_view pattern) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    // UCP makes \s and \w Unicode-aware; MATCH_INVALID_UTF lets a driver's text
    // with broken bytes pass instead of failing the whole step.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error_code,
                                     &error_offset, nullptr);
    return Code(code);
}

// Replaces every match; a pattern that failed to compile or a substitution that
// fails leaves the text as it was (this runs on failure paths and must not fail).
std::string substitute_all(const pcre2_code* code, std::string text, std::string_view replacement) {
    if (code == nullptr || text.empty()) return text;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
    if (!match) return text;
    std::string out(text.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE out_len = out.size();
        int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                  PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, match.get(),
                                  nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                  replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_len);
        if (rc >= 0) {
            out.resize(out_len);
            return out;
        }
        if (rc != PCRE2_ERROR_NOMEMORY) return text;
        out.assign(out_len, '\0');  // out_len now holds the size needed
    }
    return text;
}

struct Patterns {
    Code url_password = compile(kUrlPassword);
    Code json_pair = compile(kJsonPair);
    Code assign_pair = compile(kAssignPair);
    Code bearer_token = compile(kBearerToken);
    Code jwt = compile(kJwt);
    Code aws_access_key_id = compile(kAwsAccessKeyId);
};

// Never destroyed: background tasks (the MCP server's status lines, a job's
// failure) may still redact while the process runs its exit handlers, after
// a destroyed static would have left them freed patterns.
const Patterns& patterns() {
    static const Patterns* compiled = new Patterns;
    return *compiled;
}

void hide_values(std::string& text, std::span<const std::string> values) {
    std::vector<std::string_view> sorted;
    for (const auto& v : values)
        if (v.size() >= kMinSecretValueLength) sorted.emplace_back(v);
    // Longest first, so a value that contains another is hidden whole.
    std::ranges::sort(sorted, [](auto a, auto b) { return a.size() > b.size(); });
    for (auto value : sorted) {
        std::size_t pos = 0;
        while ((pos = text.find(value, pos)) != std::string::npos) {
            text.replace(pos, value.size(), kRedacted);
            pos += kRedacted.size();
        }
    }
}

void collect_strings(const Json& value, std::vector<std::string>& out) {
    if (value.is_string()) {
        out.push_back(value.get<std::string>());
    } else if (value.is_number()) {
        out.push_back(value.dump());
    } else if (value.is_structured()) {
        for (const auto& item : value) collect_strings(item, out);
    }
}

}  // namespace

bool key_names_secret(std::string_view name) {
    static const PcrePattern* pattern = new PcrePattern("(?i)" KORVU_SECRET_WORDS, "secret name");
    return pattern->first_capture(name, 0).has_value();
}

std::string redact_secrets(std::string_view text) { return redact_secrets(text, {}); }

std::string redact_secrets(std::string_view text, std::span<const std::string> secret_values) {
    std::string out(text);
    hide_values(out, secret_values);
    const auto& p = patterns();
    out = substitute_all(p.url_password.get(), std::move(out), "$1[REDACTED]$2");
    out = substitute_all(p.json_pair.get(), std::move(out), "$1\"[REDACTED]\"");
    out = substitute_all(p.assign_pair.get(), std::move(out), "$1[REDACTED]");
    out = substitute_all(p.bearer_token.get(), std::move(out), "$1[REDACTED]");
    out = substitute_all(p.jwt.get(), std::move(out), "[REDACTED]");
    out = substitute_all(p.aws_access_key_id.get(), std::move(out), "[REDACTED]");
    out = hide_long_tokens(std::move(out));
    return out;
}

std::vector<std::string> secret_values_of_document(std::string_view secret_document) {
    std::vector<std::string> out;
    Json doc = parse_outside_json_or_discarded(secret_document);
    if (doc.is_discarded()) {
        if (!secret_document.empty()) out.emplace_back(secret_document);
        return out;
    }
    collect_strings(doc, out);
    return out;
}

std::string redact_error_message(const Error& error) { return redact_secrets(error.message()); }

std::string redact_error_message(const Error& error, std::span<const std::string> secret_values) {
    return redact_secrets(error.message(), secret_values);
}

std::string error_chain_text(const Error& error) {
    const auto& chain = error.chain();
    std::string out = chain.empty() ? std::string() : redact_secrets(chain.front());
    for (std::size_t i = 1; i < chain.size(); ++i) {
        out += "\n  caused by: ";
        out += redact_secrets(chain[i]);
    }
    return out;
}

std::string format_error_chain(const Error& error) {
    std::string text = error_chain_text(error);
    std::fprintf(stderr, "[identity] %s\n", text.c_str());
    std::fflush(stderr);
    return text;
}

}  // namespace korvu
