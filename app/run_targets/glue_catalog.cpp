/*
 * Reads databases, tables and column details from the AWS Glue Data Catalog. Each public listing
 * or describe function first turns the config into a connection, then sends one call or a series
 * of pages through glue_catalog_call, and finally maps the JSON entries to plain structures. That
 * call function sorts failures into kinds, which the listing and describe functions flatten into
 * one prefixed error text. Missing or oddly typed optional members become defaults instead of
 * errors, and no connection outlives the function that made it.
 */
#include "app/run_targets/glue_catalog.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "app/run_targets/configs.hpp"
#include "app/util/redaction.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

constexpr int kPageSize = 100;

// A JSON null counts as absent. The pointer refers into the given object, so that object must
// outlive it and stay unchanged.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Without an id the key is left out of the request instead of being sent as null.
Json with_catalog(Json body, const std::optional<std::string>& catalog_id) {
    if (catalog_id) body["CatalogId"] = *catalog_id;
    return body;
}

// Credential, transport and service failures all get this same prefix; only the text after it
// tells them apart.
std::string api_failure(const GlueCallFailure& f) { return fmt::format("glue_auth_or_api: {}", f.text); }

//! Pages of `action` until an answer brings no (or an empty) NextToken.
template <class Each>
Result<void> each_page(const GlueCatalogConnection& conn, std::string_view action, const Json& request,
                       const char* list_key, Each&& each) {
    std::optional<std::string> token;
    for (;;) {
        // Each round starts from a copy of the caller's request, so the paging members never reach
        // the original.
        Json body = request;
        body["MaxResults"] = kPageSize;
        if (token) body["NextToken"] = *token;
        auto answer = glue_catalog_call(conn, action, body);
        // A failure on a later page ends the loop after earlier entries were already handed to
        // each. Both listing functions return the error, so their partial lists are dropped.
        if (!answer) return fail(api_failure(answer.error()));
        if (const Json* list = member(*answer, list_key); list && list->is_array())
            for (const Json& entry : *list) each(entry);
        token = text_member(*answer, "NextToken");
        // Only the token decides the end. A page whose list is empty or absent but which carries a
        // token is followed by another request.
        if (!token || token->empty()) return {};
    }
}

}  // namespace

Result<GlueCatalogConnection> glue_catalog_client(const GlueCatalogConfig& config) {
    GlueCatalogConnection conn;
    conn.credentials = {config.access_key_id, config.secret_access_key, config.session_token};
    if (config.endpoint && !config.endpoint->empty()) {
        // With an explicit endpoint no host name is built from the region, so it is taken as
        // written and may be one that the region table does not know.
        conn.region = config.region;
        conn.endpoint = KORVU_TRY(endpoint_of_url(*config.endpoint));
        return conn;
    }
    auto region = parse_aws_region(config.region);
    if (!region) return fail(fmt::format("invalid AWS region: {}", config.region));
    conn.region = *region;
    conn.endpoint =
        KORVU_TRY(service_endpoint("KORVUDB_GLUE_ENDPOINT", fmt::format("https://glue.{}.amazonaws.com", *region)));
    return conn;
}

// Sends one action and returns its JSON object, or a failure whose kind tells absent credentials,
// a broken or unreadable exchange and a refusal by the service apart.
std::expected<Json, GlueCallFailure> glue_catalog_call(const GlueCatalogConnection& conn, std::string_view action,
                                                       const Json& body) {
    using Kind = GlueCallFailure::Kind;
    // Checked before any request is made. A session token is not demanded, since long-lived keys
    // have none.
    if (conn.credentials.access_key_id.empty() || conn.credentials.secret_access_key.empty())
        return std::unexpected(GlueCallFailure{Kind::credentials, "", "",
                                               "no usable credentials: an access key id and secret are required"});
    auto r = aws_json_request_to(conn.credentials, conn.region, "glue", conn.endpoint,
                                 fmt::format("AWSGlue.{}", action), body);
    if (!r) return std::unexpected(GlueCallFailure{Kind::transport, "", "", redact_secrets(r.error().message())});
    // A body that is not JSON gives a discarded value instead of an error here, because what it
    // means depends on the status: a fault on success, raw text for the message otherwise.
    Json answer = parse_outside_json_or_discarded(r->body);
    if (r->status >= 200 && r->status < 300) {
        if (answer.is_discarded() || !answer.is_object())
            return std::unexpected(GlueCallFailure{Kind::transport, "", "", "the answer is not a JSON object"});
        return answer;
    }
    GlueCallFailure f{Kind::service, "", "", ""};
    if (answer.is_object()) {
        f.type = text_member(answer, "__type").value_or("");
        // Both spellings are tried, and "Message" wins when an answer holds both as strings.
        for (const char* key : {"message", "Message"})
            if (auto m = text_member(answer, key)) f.message = *m;
    }
    // "com.amazonaws.glue#EntityNotFoundException" reads as its last part.
    if (auto hash = f.type.rfind('#'); hash != std::string::npos) f.type = f.type.substr(hash + 1);
    // An error status without a type name, such as an HTML page from a proxy, cannot be matched as
    // a service error. It is filed as transport, with the status and the redacted body as its
    // text.
    if (f.type.empty()) {
        f.kind = Kind::transport;
        f.text = redact_secrets(fmt::format("HTTP {}: {}", r->status, r->body));
    } else {
        // Redacted before the text is composed, so the message and the text built from it both
        // carry the redacted form.
        f.message = redact_secrets(f.message);
        f.text = fmt::format("{}: {}", f.type, f.message);
    }
    return std::unexpected(std::move(f));
}

// Table parameters outrank the serializer, because Iceberg and Delta tables often store Parquet
// files. A provider of "delta" with a Parquet serializer gives DELTA, not PARQUET.
std::optional<std::string> infer_glue_table_format(const Json* parameters, const std::optional<std::string>& serde) {
    if (parameters && parameters->is_object() && !parameters->empty()) {
        if (auto t = text_member(*parameters, "table_type"); t && ascii_iequals(*t, "iceberg")) return "ICEBERG";
        if (auto p = text_member(*parameters, "spark.sql.sources.provider"); p && ascii_iequals(*p, "delta"))
            return "DELTA";
    }
    if (serde) {
        const std::string lib = unicode_lower(*serde);
        // The first word found anywhere in the lower-cased class name wins, so
        // "org.apache.hadoop.hive.ql.io.orc.OrcSerde" gives ORC. A name with none of the words
        // leaves the format unknown.
        for (auto [word, name] : {std::pair{"parquet", "PARQUET"}, {"orc", "ORC"}, {"avro", "AVRO"}, {"json", "JSON"}})
            if (lib.find(word) != std::string::npos) return std::string(name);
    }
    return std::nullopt;
}

// Converts seconds with a fraction to whole milliseconds, so 1700000000.5 gives 1700000000500.
// Casting NaN or an out-of-range double to an integer is undefined, so those cases are settled
// before the cast.
std::int64_t glue_time_ms(double seconds) {
    const double ms = seconds * 1000.0;
    if (std::isnan(ms)) return 0;
    // As a double this literal rounds up to 2^63, which no longer fits, so the comparison must
    // include equality.
    if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

// Used for both listing and describing, so the two agree on a table's format and time. The
// database name comes from the caller, not from the answer.
GlueTableSummary glue_table_summary(const Json& table, const std::string& database) {
    GlueTableSummary s;
    s.name = text_member(table, "Name").value_or("");
    s.database = database;
    s.table_type = text_member(table, "TableType");
    std::optional<std::string> serde;
    if (const Json* sd = member(table, "StorageDescriptor")) {
        s.location = text_member(*sd, "Location");
        if (const Json* info = member(*sd, "SerdeInfo")) serde = text_member(*info, "SerializationLibrary");
    }
    s.format = infer_glue_table_format(member(table, "Parameters"), serde);
    if (const Json* t = member(table, "UpdateTime"); t && t->is_number()) s.updated_at_ms = glue_time_ms(t->get<double>());
    return s;
}

// Serves ordinary columns and partition keys alike. A missing type reads "unknown", while a
// missing comment stays absent.
GlueColumn glue_column(const Json& column) {
    return {text_member(column, "Name").value_or(""), text_member(column, "Type").value_or("unknown"),
            text_member(column, "Comment")};
}

Result<std::vector<GlueDatabase>> list_glue_databases(const GlueCatalogConfig& config) {
    const GlueCatalogConnection conn = KORVU_TRY(glue_catalog_client(config));
    std::vector<GlueDatabase> out;
    KORVU_TRY_VOID(each_page(conn, "GetDatabases", with_catalog(Json::object(), config.catalog_id), "DatabaseList",
                             [&](const Json& db) {
                                 out.push_back({text_member(db, "Name").value_or(""), text_member(db, "Description"),
                                                text_member(db, "LocationUri")});
                             }));
    return out;
}

Result<std::vector<GlueTableSummary>> list_glue_tables(const GlueCatalogConfig& config, const std::string& database) {
    const GlueCatalogConnection conn = KORVU_TRY(glue_catalog_client(config));
    std::vector<GlueTableSummary> out;
    // Each listed entry already carries what a summary needs, so no further request per table is
    // made.
    KORVU_TRY_VOID(each_page(conn, "GetTables", with_catalog(Json{{"DatabaseName", database}}, config.catalog_id),
                             "TableList", [&](const Json& t) { out.push_back(glue_table_summary(t, database)); }));
    return out;
}

Result<GlueTableDetail> describe_glue_table(const GlueCatalogConfig& config, const std::string& database,
                                            const std::string& table) {
    const GlueCatalogConnection conn = KORVU_TRY(glue_catalog_client(config));
    auto answer = glue_catalog_call(conn, "GetTable",
                                    with_catalog(Json{{"DatabaseName", database}, {"Name", table}}, config.catalog_id));
    if (!answer) return fail(api_failure(answer.error()));
    // Points into the answer, which therefore has to stay alive until the detail is filled.
    const Json* t = member(*answer, "Table");
    // Covers a successful answer without a table object. A table the service reports as missing
    // fails above instead, with the glue_auth_or_api prefix.
    if (!t || !t->is_object()) return fail(fmt::format("glue_not_found: table {}.{} missing from response", database, table));
    GlueTableDetail d;
    d.summary = glue_table_summary(*t, database);
    if (const Json* sd = member(*t, "StorageDescriptor"))
        if (const Json* cols = member(*sd, "Columns"); cols && cols->is_array())
            for (const Json& c : *cols) d.columns.push_back(glue_column(c));
    // Glue keeps partition keys apart from the storage columns, so a caller that wants every
    // column must combine both lists.
    if (const Json* keys = member(*t, "PartitionKeys"); keys && keys->is_array())
        for (const Json& c : *keys) d.partition_keys.push_back(glue_column(c));
    // Parameters that are not strings are skipped, and the rest are copied unchanged.
    if (const Json* params = member(*t, "Parameters"); params && params->is_object())
        for (const auto& [k, v] : params->items())
            if (v.is_string()) d.parameters[k] = v;
    return d;
}

}  // namespace korvu
