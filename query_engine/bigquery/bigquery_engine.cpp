/*
 * Runs SQL on one BigQuery dataset over HTTP and turns the JSON answers into rows, schema and job
 * reports. Each engine operation first builds a client with a fresh token, then asks for the
 * dataset's location, and sends that location with its own request. Interactive queries and the
 * schema fetch share run(), which waits for the job and collects its pages; batch jobs are only
 * submitted, polled or cancelled by id. The engine's requests go through call(), which folds
 * transport, status and parse failures into one message. The dry run sends its own request and
 * needs only a token.
 */
#include "query_engine/bigquery/bigquery_engine.hpp"

#include <charconv>
#include <cstdlib>
#include <unordered_map>

#include <fmt/format.h>

#include "common/text.hpp"
#include "net/http_client.hpp"

namespace korvu {

namespace {

// The environment is read on each call, so a changed endpoint applies from the next client or dry
// run. An empty variable falls back to the default, and all trailing slashes go, so that the
// appended path never starts with a double slash.
std::string api_base() {
    const char* v = std::getenv("KORVUDB_BIGQUERY_ENDPOINT");
    std::string base = v && *v ? v : "https://bigquery.googleapis.com";
    while (base.ends_with('/')) base.pop_back();
    return base + "/bigquery/v2";
}

// Identifiers in paths: form-urlencoded bytes (a space as "+", "/" as "%2F").
std::string path_escape(std::string_view id) {
    std::string out;
    // Going byte by byte as unsigned char keeps values above 0x7F valid for std::isalnum and gives
    // them two hex digits: in the default C locale "é" in UTF-8 becomes "%C3%A9".
    for (unsigned char c : id) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

bool blank(std::string_view s) { return trim_unicode_ws(s).empty(); }

// An id goes into SQL between backticks: one that could close them or escape is refused.
Result<void> check_id(std::string_view what, std::string_view id) {
    // Unsigned bytes matter here: with a signed char, the bytes of a non-ASCII letter would be
    // negative and fall under the 0x20 test.
    for (unsigned char c : id)
        if (c == '`' || c == '\\' || c < 0x20 || c == 0x7F)
            return fail(fmt::format("BigQuery {} must not contain a backtick, backslash or control character", what));
    return {};
}

// The service sends a page of results of about 10 MB at most: an answer
// beyond this cap is not one of its pages, and is never held whole.
constexpr std::uint64_t kMaxAnswerBytes = 64ull << 20;

// The answer of one API call, or its failure as the text put into the messages.
Result<Json> call(const BigQueryClient& client, std::string method, const std::string& path, const Json* body,
                  CancelToken* token = nullptr) {
    (void)token;
    http::Request req;
    req.method = std::move(method);
    req.url = client.api_base + path;
    req.headers = {{"Authorization", "Bearer " + client.access_token}};
    if (body) {
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = body->dump();
    }
    // Must come before perform(): the request already carries the bearer token, and a refused
    // address has to end the call before anything is sent.
    KORVU_TRY(http::check_credentials_endpoint(req.url));
    req.max_body_bytes = kMaxAnswerBytes;
    auto r = http::perform(req);
    if (!r) return fail(r.error().message);
    // An empty body is read as an empty object, so a successful answer without content gives
    // callers something they can search.
    auto doc = parse_outside_json(r->body.empty() ? "{}" : r->body);
    // The status is judged before the parse result, so an error page that is not JSON still
    // reports its status, with the raw body as the reason. When the body is
    // {"error":{"message":"No such table"}} and the status 404, only "No such table" follows the
    // status text.
    if (r->status < 200 || r->status > 299) {
        std::string why = r->body;
        if (doc && doc->is_object())
            if (auto e = doc->find("error"); e != doc->end() && e->is_object() && e->contains("message") &&
                                              (*e)["message"].is_string())
                why = (*e)["message"].get<std::string>();
        return fail(fmt::format("HTTP {} {}: {}", r->status, http::reason_phrase(r->status), why));
    }
    if (!doc) return fail(fmt::format("unreadable answer: {}", doc.error().message()));
    return std::move(*doc);
}

// An error without a string message is given as its whole JSON text, so the caller always has
// something to show.
std::string error_text(const Json& e) {
    if (e.is_object() && e.contains("message") && e["message"].is_string()) return e["message"].get<std::string>();
    return e.dump();
}

// A job that ran and failed says so in the answer, not in the status code.
std::optional<std::string> answer_error(const Json& doc) {
    // The places are tried from the most specific to the least: the job's final error under
    // "status", the same field at the top level, then the first entry of "errors". A null
    // errorResult counts as no error.
    if (auto s = doc.find("status"); s != doc.end() && s->is_object())
        if (auto e = s->find("errorResult"); e != s->end() && !e->is_null()) return error_text(*e);
    if (auto e = doc.find("errorResult"); e != doc.end() && !e->is_null()) return error_text(*e);
    if (auto e = doc.find("errors"); e != doc.end() && e->is_array() && !e->empty()) return error_text((*e)[0]);
    return std::nullopt;
}

// Rows arrive as {"f":[{"v":"1"},{"v":null}]}, which becomes the cells "1" and null. Cells match
// columns by position only, so a malformed cell is stored as null instead of being dropped, which
// would shift the ones after it. A row without a cell list is kept as an empty row and still
// counts.
void append_rows(QueryResult& out, const Json& doc) {
    auto rows = doc.find("rows");
    if (rows == doc.end() || !rows->is_array()) return;
    for (const auto& row : *rows) {
        std::vector<Json> cells;
        if (row.is_object())
            if (auto f = row.find("f"); f != row.end() && f->is_array())
                for (const auto& cell : *f) {
                    auto v = cell.is_object() ? cell.find("v") : cell.end();
                    cells.push_back(cell.is_object() && v != cell.end() ? *v : Json(nullptr));
                }
        out.rows.push_back(std::move(cells));
    }
}

// Gives "unknown" when the answer carries no state, so the job reports always have a string there.
std::string state_of(const Json& doc) {
    if (auto s = doc.find("status"); s != doc.end() && s->is_object())
        if (auto st = s->find("state"); st != s->end() && st->is_string()) return st->get<std::string>();
    return "unknown";
}

}  // namespace

// Chooses credentials as build_client() does, but hands back the bare token, the form
// bigquery_dry_run() takes.
Result<std::string> bigquery_access_token(const std::string& key) {
    google::Credentials credentials;
    if (!blank(key)) {
        auto parsed = google::parse_service_account_key(key);
        if (!parsed) return fail(fmt::format("Bad service account key: {}", parsed.error()));
        credentials.kind = google::Credentials::Kind::service_account;
        credentials.key = std::move(*parsed);
    } else {
        auto adc = google::application_default_credentials();
        if (!adc) return fail(fmt::format("Failed to create BigQuery client from ADC: {}", adc.error().message()));
        credentials = std::move(*adc);
    }
    return google::fetch_access_token(credentials, google::kBigQueryScope);
}

Result<std::shared_ptr<BigQueryEngine>> BigQueryEngine::create(std::string project_id, std::string dataset_id,
                                                               std::string key) {
    // The parsed key is thrown away: this only rejects a malformed one early. The text itself is
    // stored, and build_client() parses it again for each operation.
    if (!blank(key))
        if (auto parsed = google::parse_service_account_key(key); !parsed)
            return fail(fmt::format("Bad service account key: {}", parsed.error()));
    KORVU_TRY(check_id("project id", project_id));
    KORVU_TRY(check_id("dataset id", dataset_id));
    // The constructor is private, which std::make_shared could not reach, so the object is created
    // with new here.
    return std::shared_ptr<BigQueryEngine>(new BigQueryEngine(std::move(project_id), std::move(dataset_id), std::move(key)));
}

Result<BigQueryClient> BigQueryEngine::build_client() const {
    google::Credentials credentials;
    if (!blank(key_)) {
        auto parsed = google::parse_service_account_key(key_);
        if (!parsed) return fail(fmt::format("Bad service account key: {}", parsed.error()));
        credentials.kind = google::Credentials::Kind::service_account;
        credentials.key = std::move(*parsed);
        // A private key that is not PEM fails here, as the client is built.
        auto token = google::fetch_access_token(credentials, google::kBigQueryScope);
        if (!token) {
            // The wording of the token error decides the prefix: a message containing "PEM" is
            // reported as a failure to create the client, and any other as a failed location
            // look-up. Rewording the token code's messages would therefore move errors from one
            // group to the other.
            if (token.error().message().find("PEM") != std::string::npos)
                return fail(fmt::format("Failed to create BigQuery client: {}", token.error().message()));
            return fail(fmt::format("Failed to get dataset location: {}", token.error().message()));
        }
        return BigQueryClient{api_base(), std::move(*token)};
    }
    auto adc = google::application_default_credentials();
    if (!adc) return fail(fmt::format("Failed to create BigQuery client from ADC: {}", adc.error().message()));
    // Credentials that yield no token show at the first request, as the location look-up.
    auto token = google::fetch_access_token(*adc, google::kBigQueryScope);
    if (!token) return fail(fmt::format("Failed to get dataset location: {}", token.error().message()));
    return BigQueryClient{api_base(), std::move(*token)};
}

// Costs one request per operation. The value goes into the query and job requests because BigQuery
// ties a job to a location; "US" stands in when the dataset's answer names none.
Result<std::string> BigQueryEngine::dataset_location(const BigQueryClient& client) const {
    auto doc = call(client, "GET",
                    fmt::format("/projects/{}/datasets/{}", path_escape(project_id_), path_escape(dataset_id_)), nullptr);
    if (!doc) return fail(fmt::format("Failed to get dataset location: {}", doc.error().message()));
    if (auto l = doc->find("location"); l != doc->end() && l->is_string()) return l->get<std::string>();
    return std::string("US");
}

Result<QueryResult> BigQueryEngine::execute_query(std::string_view sql) {
    return run(sql, "BigQuery execution failed: {}", nullptr);
}

Result<QueryResult> BigQueryEngine::execute_query_cancellable(std::string_view sql, CancelToken& token) {
    // Checked before run(), so a query cancelled in advance fetches no token and sends nothing.
    if (token.cancelled()) return interrupted_failure();
    return run(sql, "BigQuery execution failed: {}", &token);
}

// The failure text is an fmt format string that receives one argument, the reason; a second
// placeholder in it would make fmt throw at run time. Errors from build_client() and
// dataset_location() are returned as they are, without this prefix.
Result<QueryResult> BigQueryEngine::run(std::string_view sql, const char* failure, CancelToken* token) {
    const auto client = KORVU_TRY(build_client());
    const auto location = KORVU_TRY(dataset_location(client));
    auto failed = [&](const std::string& why) { return fail(fmt::format(fmt::runtime(failure), why)); };
    Json request = Json::object();
    request["query"] = std::string(sql);
    request["useLegacySql"] = false;
    request["location"] = location;
    request["defaultDataset"] = {{"datasetId", dataset_id_}, {"projectId", project_id_}};
    auto doc = call(client, "POST", fmt::format("/projects/{}/queries", path_escape(project_id_)), &request);
    if (!doc) return failed(doc.error().message());
    // A query that outlasts the first answer is waited for, and every page of
    // its rows is read.
    std::string job_id;
    if (auto ref = doc->find("jobReference"); ref != doc->end() && ref->is_object())
        job_id = ref->value("jobId", "");
    QueryResult out;
    bool have_columns = false;
    // Each turn handles one answer and fetches another only if needed. Say the first answer is
    // incomplete, the second is complete with a page token, and the third has no token: two GET
    // requests are sent, and the rows of the second and third answers are joined in order.
    for (;;) {
        if (auto why = answer_error(*doc)) return failed(*why);
        // An answer without this field counts as complete.
        const bool complete = doc->value("jobComplete", true);
        if (complete) {
            // Column names are taken once, from the first complete answer; reading the schema
            // again on later pages would append the same names a second time.
            if (!have_columns) {
                have_columns = true;
                if (auto s = doc->find("schema"); s != doc->end() && s->is_object())
                    if (auto f = s->find("fields"); f != s->end() && f->is_array())
                        for (const auto& field : *f) out.columns.push_back(field.value("name", ""));
            }
            append_rows(out, *doc);
        }
        std::string page;
        if (complete) {
            auto p = doc->find("pageToken");
            if (p == doc->end() || !p->is_string() || p->get<std::string>().empty()) break;
            page = p->get<std::string>();
        }
        // The job id matters only when another request is due, so a result that fits in the first
        // answer succeeds even without one.
        if (job_id.empty()) return failed("the answer names no job to read further pages from");
        // Cancellation is noticed between requests, not during one. The job is asked to stop on
        // the server too, but the outcome of that request is ignored: the caller gets the
        // interruption either way, and rows read so far are dropped.
        if (token && token->cancelled()) {
            (void)call(client, "POST",
                       fmt::format("/projects/{}/jobs/{}/cancel?location={}", path_escape(project_id_),
                                   path_escape(job_id), http::uri_encode(location, false)),
                       nullptr);
            return interrupted_failure();
        }
        // The service may hold this request for up to ten seconds while the job runs, which is
        // what paces the loop; it has no sleep of its own.
        std::string path = fmt::format("/projects/{}/queries/{}?location={}&timeoutMs=10000", path_escape(project_id_),
                                       path_escape(job_id), http::uri_encode(location, false));
        if (!page.empty()) path += "&pageToken=" + http::uri_encode(page, false);
        doc = call(client, "GET", path, nullptr);
        if (!doc) return failed(doc.error().message());
    }
    out.row_count = out.rows.size();
    return out;
}

Result<SchemaInfo> BigQueryEngine::fetch_schema() {
    // The ids are put between the backticks unescaped, which relies on create() having passed both
    // through check_id().
    const std::string sql =
        fmt::format("SELECT table_name, column_name, data_type, is_nullable FROM `{}.{}.INFORMATION_SCHEMA.COLUMNS`",
                    project_id_, dataset_id_);
    auto result = KORVU_TRY(run(sql, "BigQuery schema fetch failed: {}", nullptr));
    SchemaInfo schema;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& row : result.rows) {
        // Cells up to index 3 are read below, so a shorter row has to be skipped first.
        if (row.size() < 4) continue;
        const std::string table = row[0].is_string() ? row[0].get<std::string>() : "";
        if (table.empty()) continue;
        ColumnInfo col;
        col.name = row[1].is_string() ? row[1].get<std::string>() : "";
        col.data_type = row[2].is_string() ? row[2].get<std::string>() : "";
        // A cell that is not a string counts as "YES", so a column of unknown nullability is
        // reported as nullable.
        col.nullable = (row[3].is_string() ? row[3].get<std::string>() : "YES") == "YES";
        // Maps a table name to its position in schema.tables; for a new name that is the current
        // size, the slot push_back fills next. Rows of one table need not be adjacent: a, b, a
        // gives table a with two columns and b with one. Positions stay valid when the vector
        // grows, where pointers would not.
        auto [it, fresh] = index.try_emplace(table, schema.tables.size());
        if (fresh) schema.tables.push_back(TableInfo{table, {}});
        schema.tables[it->second].columns.push_back(std::move(col));
    }
    return schema;
}

// Returns as soon as the job is created, so an error in the job itself may show only later,
// through poll_job(). The returned jobId is enough for that, since polling and cancelling look the
// location up again.
Result<Json> BigQueryEngine::submit_query_job(std::string_view sql) const {
    const auto client = KORVU_TRY(build_client());
    const auto location = KORVU_TRY(dataset_location(client));
    Json job = {{"configuration",
                 {{"query",
                   {{"query", std::string(sql)},
                    {"defaultDataset", {{"datasetId", dataset_id_}, {"projectId", project_id_}}},
                    {"priority", "BATCH"},
                    {"useLegacySql", false}}}}},
                {"jobReference", {{"projectId", project_id_}, {"location", location}}}};
    auto doc = call(client, "POST", fmt::format("/projects/{}/jobs", path_escape(project_id_)), &job);
    if (!doc) return fail(fmt::format("BigQuery job insert failed: {}", doc.error().message()));
    // Without an id the job could be neither polled nor cancelled, so such an answer is a failure
    // even though the request succeeded.
    auto ref = doc->find("jobReference");
    if (ref == doc->end() || !ref->is_object() || !ref->contains("jobId") || !(*ref)["jobId"].is_string())
        return fail("BigQuery job insert returned no job id");
    Json out = Json::object();
    out["jobId"] = (*ref)["jobId"];
    out["state"] = state_of(*doc);
    out["location"] = location;
    out["sqlPreview"] = std::string(take_chars(sql, 240));
    return out;
}

// A failed job is still a successful poll: its errors are inside "status", and this method fails
// only when the request or its preparation does.
Result<Json> BigQueryEngine::poll_job(const std::string& job_id) const {
    const auto client = KORVU_TRY(build_client());
    const auto location = KORVU_TRY(dataset_location(client));
    auto doc = call(client, "GET",
                    fmt::format("/projects/{}/jobs/{}?location={}", path_escape(project_id_), path_escape(job_id),
                                http::uri_encode(location, false)),
                    nullptr);
    if (!doc) return fail(fmt::format("BigQuery get_job failed: {}", doc.error().message()));
    Json out = Json::object();
    out["jobId"] = job_id;
    out["state"] = state_of(*doc);
    // Stays null when the answer has no status object, which callers can tell apart from a status
    // that is present but empty.
    Json status = nullptr;
    if (auto s = doc->find("status"); s != doc->end() && s->is_object()) {
        status = Json::object();
        auto error_object = [](const Json& e) {
            Json o = Json::object();
            // Only these fields are copied, and only when they are strings; anything else in the
            // error is left out.
            for (const char* k : {"debugInfo", "location", "message", "reason"})
                if (auto it = e.find(k); it != e.end() && it->is_string()) o[k] = *it;
            return o;
        };
        if (auto e = s->find("errorResult"); e != s->end() && e->is_object()) status["errorResult"] = error_object(*e);
        if (auto es = s->find("errors"); es != s->end() && es->is_array()) {
            status["errors"] = Json::array();
            for (const auto& e : *es)
                if (e.is_object()) status["errors"].push_back(error_object(e));
        }
        if (auto st = s->find("state"); st != s->end() && st->is_string()) status["state"] = *st;
    }
    out["status"] = status;
    return out;
}

// Success means the service took the request, not that the job has stopped; poll_job() shows the
// state it ends in.
Result<Json> BigQueryEngine::cancel_job(const std::string& job_id) const {
    const auto client = KORVU_TRY(build_client());
    const auto location = KORVU_TRY(dataset_location(client));
    auto doc = call(client, "POST",
                    fmt::format("/projects/{}/jobs/{}/cancel?location={}", path_escape(project_id_),
                                path_escape(job_id), http::uri_encode(location, false)),
                    nullptr);
    if (!doc) return fail(fmt::format("BigQuery cancel_job failed: {}", doc.error().message()));
    Json out = Json::object();
    if (auto j = doc->find("job"); j != doc->end() && j->is_object()) {
        Json job = Json::object();
        // Only the listed fields pass through, unchanged; a field missing from the answer is
        // missing here too, not null.
        for (const char* k : {"configuration", "jobReference", "statistics", "status", "etag", "id", "kind", "selfLink",
                              "user_email", "principal_subject"})
            if (auto it = j->find(k); it != j->end()) job[k] = *it;
        out["job"] = job;
    }
    if (auto k = doc->find("kind"); k != doc->end() && k->is_string()) out["kind"] = *k;
    return out;
}

// Does not use call(), which would turn a refused statement into a failure: here an HTTP error
// status becomes a result with ok false and the service's message, and the estimates stay unset.
Result<BigQueryDryRun> bigquery_dry_run(const std::string& project_id, const std::string& access_token,
                                        const std::optional<std::string>& dataset_id, std::string_view sql) {
    Json query = Json::object();
    query["query"] = std::string(sql);
    query["useLegacySql"] = false;
    // Without a default dataset, table names in the statement have to carry their own dataset.
    if (dataset_id) query["defaultDataset"] = {{"datasetId", *dataset_id}, {"projectId", project_id}};
    Json body = {{"configuration", {{"jobType", "QUERY"}, {"query", query}, {"dryRun", true}}}};
    http::Request req;
    req.method = "POST";
    req.url = api_base() + fmt::format("/projects/{}/jobs", path_escape(project_id));
    req.headers = {{"Authorization", "Bearer " + access_token}, {"Content-Type", "application/json"}};
    req.body = body.dump();
    KORVU_TRY(http::check_credentials_endpoint(req.url));
    req.max_body_bytes = kMaxAnswerBytes;
    auto r = http::perform(req);
    if (!r) return fail(r.error().message);
    BigQueryDryRun out;
    if (r->status < 200 || r->status > 299) {
        out.ok = false;
        out.error = r->body;
        auto doc = parse_outside_json(r->body);
        if (doc && doc->is_object())
            if (auto e = doc->find("error"); e != doc->end() && e->is_object() && e->contains("message") &&
                                              (*e)["message"].is_string())
                out.error = (*e)["message"].get<std::string>();
        return out;
    }
    // Stays 0 when the answer holds no readable figure, so a successful dry run always sets both
    // estimates.
    std::int64_t bytes = 0;
    auto doc = parse_outside_json(r->body);
    if (doc && doc->is_object())
        if (auto s = doc->find("statistics"); s != doc->end() && s->is_object())
            if (auto t = s->find("totalBytesProcessed"); t != s->end()) {
                // Google's JSON APIs write 64-bit integers as strings. The whole text must be a
                // number: "1048576" is taken, while "12x" leaves the estimate at 0.
                if (t->is_string()) {
                    const auto& text = t->get_ref<const std::string&>();
                    std::int64_t v = 0;
                    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
                    if (ec == std::errc() && p == text.data() + text.size()) bytes = v;
                } else if (t->is_number_integer()) {
                    bytes = t->get<std::int64_t>();
                }
            }
    out.estimated_bytes = bytes;
    // The divisor is 2^40, so the rate is 5.0 per TiB: 549755813888 bytes, half of that, give 2.5.
    out.cost_usd_proxy = static_cast<double>(bytes) / 1099511627776.0 * 5.0;
    return out;
}

}  // namespace korvu
