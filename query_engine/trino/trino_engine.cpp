/*
 * Runs SQL on a Trino coordinator over HTTP and gathers the pages of an answer into one
 * QueryResult. Queries and the table listing both go through run(), which posts the statement and
 * then follows nextUri from page to page until a page has none. An error on the way discards the
 * rows gathered so far. Cancelling is cooperative: the token's callback sets a flag that run()
 * reads between pages.
 */
#include "query_engine/trino/trino_engine.hpp"

#include <map>

#include <fmt/format.h>

#include "common/text.hpp"
#include "net/http_client.hpp"

namespace korvu {

namespace {

// Doubling keeps the text inside its SQL literal: o'x becomes o''x.
std::string quote_doubled(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

// A header value with a line break would end the header early and start a
// new one: such a request cannot be formed.
Result<void> check_header_value(std::string_view name, std::string_view value) {
    // The explicit length 3 is needed to search for NUL too; built from the bare literal, the view
    // would stop before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return fail(fmt::format("invalid {} header value: it holds a line break or NUL", name));
    return {};
}

std::string status_text(long status) {
    const auto reason = http::reason_phrase(status);
    return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// Prefers the error's "message" text and falls back to the whole value as JSON, so an error of
// unexpected shape is still reported.
std::string error_text(const Json& error) {
    if (error.is_object()) {
        auto it = error.find("message");
        if (it != error.end() && it->is_string()) return it->get<std::string>();
    }
    return to_json_text(error);
}

// nextUri comes from the server; only http(s) addresses are followed.
Result<void> check_next_uri(const std::string& uri) {
    if (!uri.starts_with("http://") && !uri.starts_with("https://"))
        return fail(fmt::format("Trino query failed: unexpected nextUri {}", uri));
    return {};
}

}  // namespace

// The order by ordinal_position matters to list_tables, which appends columns as they arrive. It
// also reads the four selected columns by index, so their order here must not change alone.
std::string trino_listing_sql(std::string_view catalog, std::string_view schema) {
    return fmt::format(
        "SELECT table_name, column_name, data_type, is_nullable \n"
        "             FROM information_schema.columns \n"
        "             WHERE table_catalog = '{}' AND table_schema = '{}'\n"
        "             ORDER BY table_name, ordinal_position",
        quote_doubled(catalog), quote_doubled(schema));
}

Result<std::shared_ptr<TrinoEngine>> TrinoEngine::create(const TrinoConnectionSettings& s) {
    if (s.password && !s.password->empty())
        return fail(
            "Trino password authentication is not supported: the connection is plain HTTP, which would carry the "
            "password in clear. Leave the password empty.");
    // The constructor is private, so make_shared cannot reach it. Only an absent user becomes
    // "default"; an empty one stays empty.
    return std::shared_ptr<TrinoEngine>(new TrinoEngine(fmt::format("http://{}:{}", s.host, s.port), s.catalog,
                                                        s.schema, s.user.value_or("default")));
}

Result<QueryResult> TrinoEngine::execute_query(std::string_view sql) { return run(sql, nullptr); }

Result<QueryResult> TrinoEngine::execute_query_cancellable(std::string_view sql, CancelToken& token) {
    if (token.cancelled()) return interrupted_failure();
    return run(sql, &token);
}

Result<QueryResult> TrinoEngine::run(std::string_view sql, CancelToken* token) {
    KORVU_TRY(check_header_value("X-Trino-User", user_));
    KORVU_TRY(check_header_value("X-Trino-Catalog", catalog_));
    KORVU_TRY(check_header_value("X-Trino-Schema", schema_));
    // A cancel only marks the token; the loop sees it between two pages and
    // tells the coordinator by deleting the statement's current nextUri.
    std::atomic<bool> stop = false;
    if (token && !token->attach([&stop] { stop = true; })) return interrupted_failure();
    // Detaches on each way out of run(). The callback holds a reference to stop, so this guard
    // must be declared after stop: locals are destroyed in reverse order, and the callback is gone
    // before the flag is.
    struct Detach {
        CancelToken* t;
        ~Detach() {
            if (t) t->detach();
        }
    } detach{token};

    http::Request req;
    req.method = "POST";
    req.url = base_url_ + "/v1/statement";
    req.headers = {{"X-Trino-User", user_},
                   {"X-Trino-Catalog", catalog_},
                   {"X-Trino-Schema", schema_},
                   {"Content-Type", "text/plain; charset=utf-8"}};
    req.body = std::string(sql);
    QueryResult out;
    bool have_columns = false;
    for (;;) {
        auto response = http::perform(req);
        if (!response) return fail(response.error().message);
        if (response->status < 200 || response->status > 299)
            return fail(fmt::format("Trino query failed: {}", status_text(response->status)));
        auto page = KORVU_TRY(parse_outside_json(response->body));
        // A page that is JSON but no object is treated as an empty one, so the lookups below stay
        // valid; having no nextUri, it ends the loop.
        if (!page.is_object()) page = Json::object();
        // Trino reports a failed query inside a successful HTTP response, so the status test above
        // is not enough.
        if (auto e = page.find("error"); e != page.end() && !e->is_null())
            return fail(fmt::format("Trino query failed: {}", error_text(*e)));
        // Columns may be missing from early pages and repeated on later ones. The first list found
        // is taken, and the flag keeps repeats from being appended.
        if (auto c = page.find("columns"); !have_columns && c != page.end() && c->is_array()) {
            have_columns = true;
            for (const auto& col : *c) {
                auto name = col.is_object() ? col.find("name") : col.end();
                out.columns.push_back(col.is_object() && name != col.end() && name->is_string()
                                          ? name->get<std::string>()
                                          : std::string("unknown"));
            }
        }
        if (auto d = page.find("data"); d != page.end() && d->is_array()) {
            for (auto& row : *d) {
                // A row that is not an array becomes an empty row, so it still counts in
                // row_count.
                if (row.is_array()) out.rows.emplace_back(row.begin(), row.end());
                else out.rows.emplace_back();
            }
        }
        auto next = page.find("nextUri");
        if (next == page.end() || !next->is_string()) break;
        const std::string uri = next->get<std::string>();
        KORVU_TRY(check_next_uri(uri));
        // Tested after the nextUri checks, so the DELETE has an accepted address to go to. A
        // cancel that arrives during the last page has no effect here: the loop has already ended
        // and the full result is returned.
        if (stop) {
            http::Request cancel;
            cancel.method = "DELETE";
            cancel.url = uri;
            cancel.headers = {{"X-Trino-User", user_}};
            // Bounds how long a cancelled caller can wait on the coordinator. The reply is
            // ignored, and the call reports an interruption either way.
            cancel.total_timeout_s = 15;
            (void)http::perform(cancel);
            return interrupted_failure();
        }
        // A fresh request drops the POST method, the SQL body and the catalog and schema headers,
        // none of which belong to fetching a page.
        req = http::Request{};
        req.url = uri;
        req.headers = {{"X-Trino-User", user_}};
    }
    out.row_count = out.rows.size();
    return out;
}

Result<SchemaInfo> TrinoEngine::list_tables(const std::string& catalog, const std::string& schema) {
    auto result = KORVU_TRY(run(trino_listing_sql(catalog.empty() ? catalog_ : catalog, schema.empty() ? schema_ : schema),
                                nullptr));
    // The map sorts tables by name, while each table's columns keep the order of the rows.
    std::map<std::string, std::vector<ColumnInfo>> tables;
    for (const auto& row : result.rows) {
        if (row.size() < 4) continue;
        const std::string table = row[0].is_string() ? row[0].get<std::string>() : "";
        const std::string column = row[1].is_string() ? row[1].get<std::string>() : "";
        if (table.empty() || column.empty()) continue;
        ColumnInfo info;
        info.name = column;
        info.data_type = row[2].is_string() ? row[2].get<std::string>() : "unknown";
        const std::string nullable = row[3].is_string() ? ascii_lower(row[3].get<std::string>()) : "";
        // "YES" is lower-cased and counts as nullable; "NO", a null or any other value gives
        // false.
        info.nullable = nullable == "true" || nullable == "yes";
        tables[table].push_back(std::move(info));
    }
    SchemaInfo schema_info;
    for (auto& [name, columns] : tables) schema_info.tables.push_back(TableInfo{name, std::move(columns)});
    schema_info.engine_kind = std::string(kTrinoKind);
    return schema_info;
}

}  // namespace korvu
