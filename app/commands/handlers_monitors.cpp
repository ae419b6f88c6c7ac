// Monitors: their specs, runs against the active engine, the alert events the
// runs leave, and posting an alert to webhooks.
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/commands/profile_secrets.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/execution/active_engine.hpp"
#include "app/governance/monitor_alerts.hpp"
#include "app/memory/monitors/monitors.hpp"
#include "app/memory/operator/operator.hpp"
#include "app/records/operator_forms.hpp"
#include "app/records/query_answers.hpp"
#include "app/records/semantic_row_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/util/query_limits.hpp"
#include "app/util/random.hpp"
#include "app/util/time.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"

namespace korvu {

namespace {

// Stores monitor specs, runs the enabled ones and posts alerts to webhooks. A run sends each
// spec's SQL to the active engine, reads the answer's first cell as a number, and records an alert
// event when that number meets the spec's condition. The store commands keep the knowledge base's
// slot locked until they return, while a run holds only a shared handle and a mutex of its own.
// Posting is not part of a run: the caller passes a title, a body and addresses, and gets back a
// count of posts sent and a list of errors.
Json monitor_rows(const std::vector<MonitorSpecRow>& rows) {
    // Starting from an array rather than a default value makes an empty list answer [] and not
    // null.
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(records::encode(r));
    return out;
}

Json alert_rows(const std::vector<AlertEventRow>& rows) {
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(records::encode(r));
    return out;
}

// The arguments are read before the lock is taken, so a missing or mistyped one returns its error
// without waiting for the slot.
Result<Json> upsert_monitor(Context& ctx, const Args& args) {
    MonitorSpecInput spec;
    spec.monitor_id = KORVU_TRY(args.required<std::string>("monitorId"));
    spec.name = KORVU_TRY(args.required<std::string>("name"));
    spec.dataset_id = KORVU_TRY(args.optional<std::string>("datasetId"));
    spec.query_sql = KORVU_TRY(args.required<std::string>("querySql"));
    spec.condition = KORVU_TRY(args.required<std::string>("condition"));
    spec.threshold = KORVU_TRY(args.required<double>("threshold"));
    // Left out, the window is 24 hours and the monitor starts enabled. An explicit false is kept,
    // since value_or acts only on an absent value.
    spec.window_hours = KORVU_TRY(args.optional<std::int64_t>("windowHours")).value_or(24);
    spec.enabled = KORVU_TRY(args.optional<bool>("enabled")).value_or(true);
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    // kb is a bare reference reached through the slot, so the slot has to stay a named local that
    // outlives the last use of kb.
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(upsert_monitor_spec(kb, spec)));
}

Result<Json> list_monitors(Context& ctx, const Args& args) {
    auto dataset = KORVU_TRY(args.optional<std::string>("datasetId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return monitor_rows(KORVU_TRY(list_monitor_specs(kb, dataset)));
}

Result<Json> delete_monitor(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("monitorId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    KORVU_TRY_VOID(delete_monitor_spec(kb, id));
    return Json(nullptr);
}

Result<Json> toggle(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("monitorId"));
    auto enabled = KORVU_TRY(args.required<bool>("enabled"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    KORVU_TRY_VOID(toggle_monitor(kb, id, enabled));
    return Json(nullptr);
}

// A decimal text as a whole ("12.5", "-1e3", ".5", "inf", "NaN"); a blank,
// grouping or hexadecimal form anywhere means the cell is not a number.
std::optional<double> decimal_text(std::string_view text) {
    // The sign is taken off here and put back at the end, so words and digits share one path:
    // "-inf" is matched as "inf" and comes out as negative infinity.
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const std::string word = ascii_lower(body);
    if (word == "inf" || word == "infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // A sign before nan is accepted and dropped. NaN then fails each test in condition_holds, so
    // such a cell raises no alert.
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
    std::size_t i = 0, digits = 0;
    // Moves i past a stretch of digits and adds them to one running count, which lets the checks
    // below tell whether a part had any.
    auto run = [&] {
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    };
    run();
    if (i < body.size() && body[i] == '.') ++i, run();
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and the empty text
    // do not.
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        // An exponent needs digits of its own. For "1e" the count stays at 1 and the text is
        // refused; for "1e3" it goes from 1 to 2.
        const std::size_t before = digits;
        run();
        if (digits == before) return std::nullopt;
    }
    // Leftover text refuses the cell: "1,200" stops at the comma and "0x10" at the x, instead of
    // being read as 1 and 0.
    if (i != body.size()) return std::nullopt;
    // The C locale's reader: the page's locale must not turn "12.5" into 12.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod_l needs a terminated string, which a view does not promise. Its end pointer can be
    // null because the scan above has already accepted the whole text. A number too large for a
    // double, such as 1e400, comes back as infinity.
    const std::string copy(body);
    const double v = strtod_l(copy.c_str(), nullptr, c_locale);
    return negative ? -v : v;
}

//! The monitored value of a first cell: numbers and decimal texts only.
std::optional<double> monitored_value(const Json& cell) {
    // The unsigned test has to come first, because is_number_integer is true for unsigned values
    // too: 18446744073709551615 read as a signed 64-bit integer would turn into -1.
    if (cell.is_number_unsigned()) return static_cast<double>(cell.get<std::uint64_t>());
    if (cell.is_number_integer()) return static_cast<double>(cell.get<std::int64_t>());
    if (cell.is_number_float()) return cell.get<double>();
    if (cell.is_string()) return decimal_text(cell.get_ref<const std::string&>());
    return std::nullopt;
}

bool condition_holds(std::string_view condition, double v, double t) {
    if (condition == "gt") return v > t;
    if (condition == "gte") return v >= t;
    if (condition == "lt") return v < t;
    if (condition == "lte") return v <= t;
    // The tolerance is absolute and tiny, about 2.2e-16. It lets 0.1 + 0.2 equal 0.3, which differ
    // by about 5.6e-17, but from 2 upward neighbouring doubles lie further apart than that, so
    // there only identical values match. Two infinities subtract to NaN and do not match.
    if (condition == "eq") return std::fabs(v - t) < std::numeric_limits<double>::epsilon();
    // An unknown condition word never holds, so its monitor stays quiet and the run goes on.
    return false;
}

//! The first cell of the first row of a capped answer, if any.
std::optional<Json> first_cell(const std::string& answer) {
    // Any other shape, and an answer with no rows, ends in nullopt, so an empty result is not
    // mistaken for the value zero. From rows [[7, 8], [9]] the cell is 7.
    auto parsed = parse_outside_json(answer);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto rows = parsed->find("rows");
    if (rows == parsed->end() || !rows->is_array() || rows->empty()) return std::nullopt;
    const Json& row = rows->front();
    if (!row.is_array() || row.empty()) return std::nullopt;
    return row.front();
}

Result<Json> run_all_monitors(Context& ctx, const Args&) {
    // The knowledge base's slot is let go at once: listing and editing
    // monitors goes on while a slow query runs.
    std::shared_ptr<KnowledgeBase> kb = KORVU_TRY(require_kb(*ctx.app));
    auto specs = KORVU_TRY(list_monitor_specs(*kb, std::nullopt));
    // The flag is stored as an integer, and disabled specs are dropped here, before the run waits
    // for its turn or needs an engine.
    std::erase_if(specs, [](const MonitorSpecRow& s) { return s.enabled == 0; });
    if (specs.empty()) return Json::array();
    // Runs take turns among themselves without holding the engine's slot
    // across a query.
    static std::mutex turns;
    // The specs were listed before this wait, so a queued run works from the list it read on
    // arrival, while the engine is picked only once its turn has come.
    std::lock_guard turn(turns);
    // The slot's lock ends with this statement. The copied shared pointer keeps the engine alive
    // for the whole run, even if another one is made active meanwhile.
    std::shared_ptr<QueryEngine> engine = *ctx.app->engine->lock();
    if (!engine) return Json::array();
    Json out = Json::array();
    for (const auto& spec : specs) {
        // Monitor SQL is stored text no person reviewed at run time: only one
        // read-only query runs, under the usual time-out and caps.
        auto answer = run_checked_system_query(engine, spec.query_sql);
        // A failed query skips only its own monitor, so the remaining specs are still checked.
        if (!answer) continue;
        auto cell = first_cell(answer->json);
        if (!cell) continue;
        auto value = monitored_value(*cell);
        if (!value || !condition_holds(spec.condition, *value, spec.threshold)) continue;
        // The key is only for the alert's id; the event itself is filed under the untouched
        // monitor_id. Both "cpu load" and "cpu_load" give the key "cpu_load".
        std::string key = spec.monitor_id;
        std::ranges::replace(key, ' ', '_');
        // The random tail keeps two monitors whose ids differ only by a blank
        // against an underscore from sharing one alert in one millisecond.
        const std::string alert_id = fmt::format("al_{}_{}_{}", key, unix_millis_now(), random_hex(4));
        auto event = record_alert_event(*kb, alert_id, spec.monitor_id, *value,
                                        format_monitor_alert_message(spec.name, spec.condition, *value,
                                                                     spec.threshold));
        // The answer lists just the alerts that were recorded. An insert that fails leaves its
        // alert out and does not stop the loop.
        if (event) out.push_back(records::encode(*event));
    }
    return out;
}

Result<Json> list_alerts(Context& ctx, const Args& args) {
    auto monitor = KORVU_TRY(args.optional<std::string>("monitorId"));
    // Without arguments the list is asked for with a limit of 50 and without acknowledged alerts.
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(50);
    auto acknowledged = KORVU_TRY(args.optional<bool>("includeAcknowledged")).value_or(false);
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return alert_rows(KORVU_TRY(list_alert_events(kb, monitor, limit, acknowledged)));
}

Result<Json> acknowledge(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("alertId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    KORVU_TRY_VOID(acknowledge_alert(kb, id));
    return Json(nullptr);
}

// ---- webhooks --------------------------------------------------------------

constexpr std::string_view kSlackHost = "hooks.slack.com";
//! The workspace's credential entry that the DataOps screen keeps its webhook
//! addresses in: {"webhookUrlsText": "...", "routes": {rule id: url}}.
constexpr std::string_view kWebhookEntry = "dataops_alert_webhooks";

bool is_https(std::string_view url) { return ascii_lower(url).starts_with("https://"); }

//! A webhook address as errors may show it: scheme and host, never the path
//! or query that carries the hook's token.
std::string shown_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) {
        // With no "://" the text may be anything, so at most the part up to the first colon is
        // shown, and without a colon nothing but the ellipsis.
        const auto colon = url.find(':');
        return colon == std::string_view::npos ? std::string("…") : fmt::format("{}…", url.substr(0, colon + 1));
    }
    std::string_view authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User name and password stand before the last at sign and must not be shown either:
    // "u:p@host:443" is cut to "host:443".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return fmt::format("{}://{}/…", url.substr(0, sep), authority);
}

void add_stored_url(std::vector<std::string>& out, std::string_view entry) {
    // Trimming comes before the duplicate check, so the same address with stray blanks counts
    // once. Blank and non-https entries are dropped without an error, and the first occurrence
    // sets the order.
    const std::string url(trim_unicode_ws(entry));
    if (url.empty() || !is_https(url)) return;
    if (std::ranges::find(out, url) == out.end()) out.push_back(url);
}

//! The addresses the mask stands for: the text's entries (one a line or
//! comma), then the routes', https only, each once.
Result<std::vector<std::string>> stored_webhook_urls(Context& ctx) {
    auto scope = KORVU_TRY(secret_scope(ctx, std::nullopt));
    if (!ctx.credentials) return fail("credential store is not available");
    // A failed read, a missing entry and a malformed entry each end with an error here. A
    // well-formed entry without usable addresses is no error and gives an empty list.
    auto stored = KORVU_TRY(load_profile_secret(*ctx.credentials, scope, kWebhookEntry));
    if (!stored) return fail("no webhook URLs are stored for this workspace; enter them again");
    auto doc = parse_outside_json(*stored);
    if (!doc || !doc->is_object()) return fail("the stored webhook settings are not a JSON object");
    std::vector<std::string> out;
    if (auto text = doc->find("webhookUrlsText"); text != doc->end() && text->is_string()) {
        const std::string& t = text->get_ref<const std::string&>();
        std::size_t start = 0;
        // start may equal the length after a trailing separator; substr still accepts that and
        // yields an empty entry, which add_stored_url drops. For "a,b," the entries are "a", "b"
        // and "".
        while (start <= t.size()) {
            const auto end = t.find_first_of("\n,", start);
            add_stored_url(out, std::string_view(t).substr(start, end == std::string::npos ? t.npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    if (auto routes = doc->find("routes"); routes != doc->end() && routes->is_object()) {
        for (const auto& route : *routes) {
            // A route holds either one address or an array of them; values of other types are
            // passed over.
            if (route.is_string()) add_stored_url(out, route.get_ref<const std::string&>());
            else if (route.is_array())
                for (const auto& u : route)
                    if (u.is_string()) add_stored_url(out, u.get_ref<const std::string&>());
        }
    }
    return out;
}

std::string status_text(long status) {
    // A code without a known phrase still gets a text, so the message keeps its form: 404 reads
    // "HTTP 404 Not Found".
    const auto phrase = http::reason_phrase(status);
    return fmt::format("HTTP {} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

Result<Json> dispatch_webhooks(Context& ctx, const Args& args) {
    auto input = KORVU_TRY(args.required<DataopsWebhookDispatchInput>("input"));
    // Every address is settled before the first request goes out.
    std::vector<std::string> urls;
    std::optional<std::vector<std::string>> stored;
    for (const auto& entry : input.urls) {
        if (trim_unicode_ws(entry) == kSecretMask) {
            // The stored addresses are loaded at the first mask entry and kept for later ones. If
            // loading fails, the whole command fails with nothing posted.
            if (!stored) stored = KORVU_TRY(stored_webhook_urls(ctx));
            urls.insert(urls.end(), stored->begin(), stored->end());
        } else {
            urls.push_back(entry);
        }
    }
    const long total_s = static_cast<long>(env_u64_capped("KORVUDB_WEBHOOK_TIMEOUT_S", 20, 300));
    const char* ca = std::getenv("KORVUDB_WEBHOOK_CA_FILE");
    WebhookDispatchReport report;
    // From here on one bad address does not stop the others. Each address that is not blank ends
    // as exactly one error or one count in sent, so the two together equal the number of addresses
    // tried.
    for (const auto& entry : urls) {
        const std::string url(trim_unicode_ws(entry));
        if (url.empty()) continue;
        if (!is_https(url)) {
            report.errors.push_back(fmt::format("skip non-https URL: {}", shown_url(url)));
            continue;
        }
        // The same addresses a REST redirect may never reach: the machine's
        // link-local range and the cloud metadata service.
        if (http::targets_link_local_or_metadata(url)) {
            report.errors.push_back(fmt::format("skip link-local or metadata address: {}", shown_url(url)));
            continue;
        }
        Json payload = Json::object();
        if (url.find(kSlackHost) != std::string::npos) {
            // Slack's incoming webhooks read a "text" field, where the asterisks make the title
            // bold; other receivers get title and body as separate fields.
            payload["text"] = fmt::format("*{}*\n{}", input.title, input.body);
        } else {
            payload["source"] = "korvudb.dataops";
            payload["title"] = input.title;
            payload["body"] = input.body;
        }
        http::Request request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = to_json_text(payload);
        // Connecting may not take longer than the whole request: a total of 20 seconds allows 10
        // for it, a total of 5 allows 5.
        request.connect_timeout_s = std::min(10L, total_s);
        request.total_timeout_s = total_s;
        // The scheme and address checks above saw only the listed URL, so a redirect is not
        // followed. A 302 falls outside 200 to 299 and is reported as an error.
        request.follow_redirects = false;
        request.refuse_link_local = true;
        if (ca && *ca) request.ca_file = ca;
        // Only the status counts: the body is read and let go.
        auto answer = http::perform(request, [](const char*, std::size_t) { return true; });
        if (!answer) {
            // No answer arrived at all. An empty origin means the URL could not be taken apart,
            // which gets a message different from a failed connection.
            const bool parsed = !http::origin_of(url).empty();
            report.errors.push_back(parsed ? fmt::format("{0} -> error sending request for url ({0})", shown_url(url))
                                           : fmt::format("{} -> builder error", shown_url(url)));
        } else if (answer->status < 200 || answer->status > 299) {
            report.errors.push_back(fmt::format("{} -> {}", shown_url(url), status_text(answer->status)));
        } else {
            ++report.sent;
        }
    }
    return records::encode(report);
}

}  // namespace

// The strings are the names callers use and may differ from the handler's own name, as
// "run_monitors" does; renaming a handler is free, changing a string is not.
void register_monitor_commands(CommandTable& table) {
    table.add_async("upsert_monitor_spec", upsert_monitor);
    table.add_async("list_monitor_specs", list_monitors);
    table.add_async("delete_monitor_spec", delete_monitor);
    table.add_async("toggle_monitor", toggle);
    table.add_async("run_monitors", run_all_monitors);
    table.add_async("list_alert_events", list_alerts);
    table.add_async("acknowledge_alert", acknowledge);
    table.add_async("dispatch_dataops_alert_webhooks", dispatch_webhooks);
}

}  // namespace korvu
