/*
 * Publishes, reads and drops lakehouse tables through the BigLake REST API. The factory checks the
 * configuration and fixes the catalog URL, and the client it builds appends database and table
 * names to that URL for each call. Specs are turned into JSON bodies on the way out, and replies
 * are parsed back into handles on the way in. The two directions must stay in step, since the
 * format and metadata pointer of a Delta table survive only as entries in the Hive parameters.
 */
#include "app/lakehouse/biglake.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "app/lakehouse/catalog_rest.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"

namespace korvu {

namespace {

using Kind = LakehouseCatalogErrorKind;

constexpr const char* kDefaultBaseUrl = "https://biglake.googleapis.com/v1";

// Null covers both a missing key and a value that is not an object, which lets callers walk nested
// replies without checking each level. The pointer leads into the given object and lives no longer
// than it does.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A member of another JSON type counts as absent.
std::optional<std::string> text_member(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// A column without a comment is sent with an empty description, which column_from_json turns back
// into no comment.
Json schema_fields(const std::vector<LakehouseColumn>& columns) {
    Json fields = Json::array();
    for (const auto& c : columns)
        fields.push_back({{"name", c.name},
                          {"type", c.data_type},
                          {"mode", c.nullable ? "NULLABLE" : "REQUIRED"},
                          {"description", c.comment.value_or("")}});
    return fields;
}

// Iceberg tables need only the pointer to their metadata file. Everything else is described as an
// external Hive table with its location, formats and serde.
Json table_body(const LakehouseTableSpec& spec) {
    Json schema = {{"columns", schema_fields(spec.columns)}};
    if (spec.format == LakehouseTableFormat::Iceberg)
        return Json{{"type", "ICEBERG"},
                    {"icebergOptions", {{"metadataLocation", spec.metadata_pointer}}},
                    {"schema", std::move(schema)}};
    // Any format that is neither Iceberg nor Delta gets the Parquet classes.
    const bool delta = spec.format == LakehouseTableFormat::Delta;
    Json descriptor = {
        {"locationUri", spec.storage_uri},
        {"inputFormat", delta ? "org.apache.hadoop.hive.ql.io.SymlinkTextInputFormat"
                              : "org.apache.hadoop.hive.ql.io.parquet.MapredParquetInputFormat"},
        {"outputFormat", delta ? "org.apache.hadoop.hive.ql.io.HiveIgnoreKeyTextOutputFormat"
                               : "org.apache.hadoop.hive.ql.io.parquet.MapredParquetOutputFormat"},
        {"serdeInfo",
         {{"serializationLib", delta ? "org.apache.hadoop.hive.serde2.lazy.LazySimpleSerDe"
                                     : "org.apache.hadoop.hive.ql.io.parquet.serde.ParquetHiveSerDe"}}}};
    Json parameters = Json::object();
    for (const auto& [k, v] : spec.parameters) parameters[k] = v;
    if (delta) {
        // Set after the spec's own parameters so that these two values win over entries with the
        // same keys. parse_biglake_table reads both back to recognise Delta and find its log.
        parameters["spark.sql.sources.provider"] = "delta";
        parameters["delta_log_path"] = spec.metadata_pointer;
    }
    return Json{{"type", "HIVE"},
                {"hiveOptions",
                 {{"tableType", "EXTERNAL_TABLE"}, {"storageDescriptor", std::move(descriptor)}, {"parameters", std::move(parameters)}}},
                {"schema", std::move(schema)}};
}

// A column without a name yields none and the caller leaves it out. A missing type becomes STRING.
std::optional<LakehouseColumn> column_from_json(const Json& c) {
    auto name = text_member(c, "name");
    if (!name) return std::nullopt;
    LakehouseColumn out;
    out.name = *name;
    out.data_type = text_member(c, "type").value_or("STRING");
    if (auto d = text_member(c, "description"); d && !d->empty()) out.comment = *d;
    auto mode = text_member(c, "mode");
    // No mode means nullable; any mode other than NULLABLE, in whatever letter case, means not
    // nullable.
    out.nullable = !mode || ascii_iequals(*mode, "NULLABLE");
    return out;
}

class BigLakeCatalogClient final : public LakehouseCatalogClient {
public:
    BigLakeCatalogClient(std::string catalog_url, CatalogRest rest)
        : catalog_url_(std::move(catalog_url)), rest_(std::move(rest)) {}

    std::string_view kind() const override { return "biglake"; }

    CatalogResult<PublishedTableHandle> upsert_table(const LakehouseTableSpec& spec) const override {
        // Spec errors are returned before any request is made.
        if (spec.id.database.empty() || spec.id.table.empty())
            return catalog_error(Kind::InvalidSpec, "BigLake tables require database and table names");
        if (spec.metadata_pointer.empty()) return catalog_error(Kind::InvalidSpec, "metadata_pointer must be non-empty");
        const Json body = table_body(spec);
        // Two levels of result: an error ends the call, while an empty value means the table does
        // not exist yet and selects the create request below.
        auto existing = rest_.get_json(table_url(spec.id));
        if (!existing) return std::unexpected(existing.error());
        // An existing table is patched at its own URL, with the mask * covering all fields. A new
        // one is posted to the collection with its name in the query, so orders in database sales
        // goes to .../databases/sales/tables?tableId=orders.
        auto written = *existing ? rest_.write_json("PATCH", table_url(spec.id) + "?updateMask=*", body)
                                 : rest_.write_json("POST",
                                                    fmt::format("{}/tables?tableId={}", database_url(spec.id),
                                                                http::uri_encode(spec.id.table, false)),
                                                    body);
        if (!written) return std::unexpected(written.error());
        // The handle is built from the reply to the write, so its version token is the one that
        // reply carried.
        return parse_biglake_table(spec.id, *written);
    }

    CatalogResult<PublishedTableHandle> get_table(const LakehouseTableId& id) const override {
        auto table = rest_.get_json(table_url(id));
        if (!table) return std::unexpected(table.error());
        // The REST layer reports absence as an empty value; here it becomes an error, as the
        // interface demands.
        if (!*table) return catalog_error(Kind::NotFound, lakehouse_table_display(id));
        return parse_biglake_table(id, **table);
    }

    CatalogResult<void> drop_table(const LakehouseTableId& id) const override { return rest_.remove(table_url(id)); }

private:
    // The catalog part of the id plays no role in the URL: the client is bound to the one catalog
    // from its configuration.
    std::string database_url(const LakehouseTableId& id) const {
        return fmt::format("{}/databases/{}", catalog_url_, http::uri_encode(id.database, false));
    }
    std::string table_url(const LakehouseTableId& id) const {
        return fmt::format("{}/tables/{}", database_url(id), http::uri_encode(id.table, false));
    }

    std::string catalog_url_;  //!< .../projects/{}/locations/{}/catalogs/{}
    CatalogRest rest_;
};

}  // namespace

// Tolerant by design of its helpers: missing or mistyped members leave the handle's field empty or
// at its default, and no error is reported.
PublishedTableHandle parse_biglake_table(const LakehouseTableId& id, const Json& table) {
    PublishedTableHandle h;
    h.id = id;
    h.format = "parquet";
    // A reply without a type also fails this comparison and is read as a Hive table.
    if (text_member(table, "type") == "ICEBERG") {
        h.format = "iceberg";
        if (const Json* o = member(table, "icebergOptions")) h.metadata_pointer = text_member(*o, "metadataLocation").value_or("");
        if (auto cut = h.metadata_pointer.rfind("/metadata/"); cut != std::string::npos)
            h.storage_uri = h.metadata_pointer.substr(0, cut);
    } else {
        const Json* hive = member(table, "hiveOptions");
        if (hive)
            if (const Json* p = member(*hive, "parameters"); p && p->is_object())
                for (const auto& [k, v] : p->items())
                    if (v.is_string()) h.parameters[k] = v.get<std::string>();
        if (hive)
            if (const Json* sd = member(*hive, "storageDescriptor")) h.storage_uri = text_member(*sd, "locationUri").value_or("");
        // Needs the parameters copied above; without a delta provider the format stays parquet.
        if (auto p = h.parameters.find("spark.sql.sources.provider"); p != h.parameters.end() && ascii_iequals(p->second, "delta"))
            h.format = "delta";
        auto log = h.parameters.find("delta_log_path");
        // Must follow the storage descriptor step, because a table without a log path uses its
        // storage location as the pointer.
        h.metadata_pointer = log != h.parameters.end() ? log->second : h.storage_uri;
    }
    if (const Json* schema = member(table, "schema"))
        if (const Json* cols = member(*schema, "columns"); cols && cols->is_array())
            for (const Json& c : *cols)
                if (auto col = column_from_json(c)) h.columns.push_back(std::move(*col));
    // The update time stands in only when the reply has no etag member at all.
    const Json* token = member(table, "etag");
    if (!token) token = member(table, "updateTime");
    if (token && token->is_string()) h.version_token = token->get<std::string>();
    return h;
}

CatalogResult<std::unique_ptr<LakehouseCatalogClient>> make_biglake_client(const BigLakeCatalogConfig& config) {
    // The list holds pointers, so the configuration strings are not copied. The first blank value,
    // including one of whitespace only, is named in the error.
    for (auto [value, name] : {std::pair{&config.project_id, "project_id"}, {&config.location, "location"},
                               {&config.catalog_id, "catalog_id"}, {&config.access_token, "access_token"}})
        if (trim_unicode_ws(*value).empty()) return catalog_error(Kind::InvalidSpec, fmt::format("{} must be non-empty", name));
    // The override wins over the environment variable, which wins over the default; a variable set
    // to an empty string counts as unset. Whichever is chosen passes the same check below.
    std::string base = kDefaultBaseUrl;
    if (config.base_url_override) base = *config.base_url_override;
    else if (const char* v = std::getenv("KORVUDB_BIGLAKE_ENDPOINT"); v && *v) base = v;
    auto checked = catalog_base_url(std::move(base));
    if (!checked) return std::unexpected(checked.error());
    // The three names are encoded too, so none of them can reshape the path.
    std::string catalog_url = fmt::format("{}/projects/{}/locations/{}/catalogs/{}", *checked,
                                          http::uri_encode(config.project_id, false),
                                          http::uri_encode(config.location, false),
                                          http::uri_encode(config.catalog_id, false));
    return std::make_unique<BigLakeCatalogClient>(
        std::move(catalog_url),
        CatalogRest{"BigLake", config.access_token, catalog_timeout_seconds(config.timeout_seconds)});
}

}  // namespace korvu
