/*
 * Registers, reads and drops tables in the AWS Glue Data Catalog. make_glue_client turns the
 * configuration into a connection and wraps it in a GlueCatalogClient, whose requests go out
 * through its private `call`. An upsert looks the table up, creates or updates it, and returns
 * what get_table then reads instead of echoing the spec. Failures of GetTable are sorted by
 * classify_glue_error, those of the writing actions by write_error, after the cases a method
 * handles itself.
 */
#include "app/lakehouse/glue.hpp"

#include <fmt/format.h>

#include "app/run_targets/glue_catalog.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

using Kind = LakehouseCatalogErrorKind;
using Failure = GlueCallFailure;

// Used for every format but Delta, so Iceberg tables are registered with these classes too.
constexpr const char* kParquetInput = "org.apache.hadoop.hive.ql.io.parquet.MapredParquetInputFormat";
constexpr const char* kParquetOutput = "org.apache.hadoop.hive.ql.io.parquet.MapredParquetOutputFormat";
constexpr const char* kParquetSerde = "org.apache.hadoop.hive.ql.io.parquet.serde.ParquetHiveSerDe";

// Builds the TableInput that CreateTable and UpdateTable share. The spec's own parameters go in
// first and the format keys after them, so the format wins: a "table_type" given by the caller is
// replaced by "ICEBERG" for an Iceberg table.
Json table_input(const LakehouseTableSpec& spec) {
    Json params = Json::object();
    for (const auto& [k, v] : spec.parameters) params[k] = v;
    const bool delta = spec.format == LakehouseTableFormat::Delta;
    // The metadata pointer is stored under a key that depends on the format, and get_table looks
    // for the same keys, so both places must change together. For other formats the pointer is not
    // written.
    if (spec.format == LakehouseTableFormat::Iceberg) {
        params["table_type"] = "ICEBERG";
        params["metadata_location"] = spec.metadata_pointer;
    } else if (delta) {
        params["spark.sql.sources.provider"] = "delta";
        params["path"] = spec.metadata_pointer;
    }
    Json columns = Json::array();
    for (const auto& c : spec.columns) {
        Json col = {{"Name", c.name}, {"Type", c.data_type}};
        if (c.comment) col["Comment"] = *c.comment;
        columns.push_back(std::move(col));
    }
    // Location holds the storage URI, which is separate from the metadata pointer in the
    // parameters. Delta takes a different input format, output format and serde from the rest.
    Json sd = {{"Columns", std::move(columns)},
               {"Location", spec.storage_uri},
               {"InputFormat", delta ? "org.apache.hadoop.hive.ql.io.SymlinkTextInputFormat" : kParquetInput},
               {"OutputFormat", delta ? "org.apache.hadoop.hive.ql.io.HiveIgnoreKeyTextOutputFormat" : kParquetOutput},
               {"SerdeInfo",
                {{"SerializationLibrary", delta ? "org.apache.hadoop.hive.serde2.lazy.LazySimpleSerDe" : kParquetSerde}}}};
    return Json{{"Name", spec.id.table},
                {"TableType", "EXTERNAL_TABLE"},
                {"Parameters", std::move(params)},
                {"StorageDescriptor", std::move(sd)}};
}

//! The errors GetTable names for itself; any other service error reads as
//! refused access.
bool named_get_table_error(const std::string& type) {
    // EntityNotFoundException and ValidationException are not in this list because
    // classify_glue_error tests for them itself.
    for (const char* t : {"GlueEncryptionException", "EncryptionException", "InternalServiceException",
                          "InvalidInputException", "OperationTimeoutException", "FederationSourceException",
                          "FederationSourceRetryableException", "ResourceNotReadyException"})
        if (type == t) return true;
    return false;
}

// The tests run from the most specific to the least. A missing table keeps the bare service
// message; the rest get the "Glue GetTable" prefix. For example, an AccessDeniedException from the
// service is not a named error and becomes `Auth`, while InternalServiceException becomes
// `Backend`, as do failures that are neither service nor credentials.
LakehouseCatalogError classify_glue_error(const Failure& f) {
    if (f.kind == Failure::Kind::service && f.type == "EntityNotFoundException") return {Kind::NotFound, f.message};
    const std::string text = fmt::format("Glue GetTable: {}", f.text);
    if (f.kind == Failure::Kind::credentials) return {Kind::Auth, text};
    if (f.kind == Failure::Kind::service && !named_get_table_error(f.type) && f.type != "ValidationException")
        return {Kind::Auth, text};
    return {Kind::Backend, text};
}

//! CreateTable, UpdateTable and DeleteTable: credentials `Auth`, the rest `Backend`.
LakehouseCatalogError write_error(std::string_view action, const Failure& f) {
    return {f.kind == Failure::Kind::credentials ? Kind::Auth : Kind::Backend, fmt::format("Glue {}: {}", action, f.text)};
}

// Both parts must match, so a type string on a failure of another kind is not taken for an answer
// from Glue.
bool is_service(const Failure& f, std::string_view type) { return f.kind == Failure::Kind::service && f.type == type; }

// Tells a missing key from an empty value: a key stored as "" returns "", which stops a value_or
// fallback.
std::optional<std::string> param(const PublishedTableHandle& h, const char* key) {
    auto it = h.parameters.find(key);
    if (it == h.parameters.end()) return std::nullopt;
    return it->second;
}

// Holds the connection and the optional catalog id, both fixed at construction. It caches no
// table, so each method asks Glue afresh.
class GlueCatalogClient final : public LakehouseCatalogClient {
public:
    GlueCatalogClient(GlueCatalogConnection conn, std::optional<std::string> catalog_id)
        : conn_(std::move(conn)), catalog_id_(std::move(catalog_id)) {}

    std::string_view kind() const override { return "glue"; }

    // The lookup and the write are separate calls, so another writer can come between them. A
    // table created meanwhile shows up as `Conflict`, one dropped meanwhile as `NotFound`; neither
    // is retried here.
    CatalogResult<PublishedTableHandle> upsert_table(const LakehouseTableSpec& spec) const override {
        if (spec.id.database.empty() || spec.id.table.empty())
            return catalog_error(Kind::InvalidSpec, "database and table must be non-empty");
        if (spec.metadata_pointer.empty()) return catalog_error(Kind::InvalidSpec, "metadata_pointer must be non-empty");
        // Built once before the lookup and moved into whichever write runs; only one of the two
        // branches can take it.
        Json input = table_input(spec);
        auto found = call("GetTable", {{"DatabaseName", spec.id.database}, {"Name", spec.id.table}});
        // Only a clear "not found" may lead to CreateTable. Any other lookup failure stops here,
        // so refused access is not mistaken for a missing table.
        if (!found && !is_service(found.error(), "EntityNotFoundException"))
            return std::unexpected(classify_glue_error(found.error()));
        if (!found) {
            auto created = call("CreateTable", {{"DatabaseName", spec.id.database}, {"TableInput", std::move(input)}});
            if (!created) {
                if (is_service(created.error(), "AlreadyExistsException"))
                    return catalog_error(Kind::Conflict, fmt::format("table already exists: {}", created.error().message));
                return std::unexpected(write_error("CreateTable", created.error()));
            }
        } else {
            // Nothing from `found` is merged into the input, which comes from the spec alone.
            // SkipArchive tells Glue not to archive the previous version of the table before
            // updating it.
            auto updated = call("UpdateTable", {{"DatabaseName", spec.id.database},
                                                {"TableInput", std::move(input)},
                                                {"SkipArchive", true}});
            if (!updated) {
                if (is_service(updated.error(), "EntityNotFoundException"))
                    return catalog_error(Kind::NotFound, fmt::format("Glue UpdateTable: {}", updated.error().message));
                return std::unexpected(write_error("UpdateTable", updated.error()));
            }
        }
        // The write has already taken effect here, so an error from this read does not mean the
        // table was left unchanged.
        return get_table(spec.id);
    }

    CatalogResult<PublishedTableHandle> get_table(const LakehouseTableId& id) const override {
        auto answer = call("GetTable", {{"DatabaseName", id.database}, {"Name", id.table}});
        if (!answer) return std::unexpected(classify_glue_error(answer.error()));
        auto table = answer->find("Table");
        // An answer without a "Table" object is treated as a missing table, not as a broken reply.
        if (table == answer->end() || !table->is_object())
            return catalog_error(Kind::NotFound, fmt::format("Glue returned no table for {}", lakehouse_table_display(id)));
        PublishedTableHandle h;
        h.id = id;
        // Parameters that are not strings are dropped. This has to come before the format and
        // pointer are worked out, since `param` reads from h.parameters.
        if (auto p = table->find("Parameters"); p != table->end() && p->is_object())
            for (const auto& [k, v] : p->items())
                if (v.is_string()) h.parameters[k] = v.get<std::string>();
        // Case does not matter, so the "ICEBERG" that table_input writes is recognised. An Iceberg
        // marker wins over a Delta one, and a table with neither is reported as "parquet" whatever
        // its real format.
        if (auto t = param(h, "table_type"); t && ascii_iequals(*t, "iceberg")) h.format = "iceberg";
        else if (auto p = param(h, "spark.sql.sources.provider"); p && ascii_iequals(*p, "delta")) h.format = "delta";
        else h.format = "parquet";
        h.metadata_pointer = param(h, "metadata_location").value_or(param(h, "path").value_or(""));
        if (auto sd = table->find("StorageDescriptor"); sd != table->end() && sd->is_object()) {
            if (auto loc = sd->find("Location"); loc != sd->end() && loc->is_string()) h.storage_uri = loc->get<std::string>();
            if (auto cols = sd->find("Columns"); cols != sd->end() && cols->is_array())
                for (const Json& c : *cols) {
                    // Glue keeps no nullability; an untyped column reads as "string".
                    GlueColumn g = glue_column(c);
                    // The type is looked up in the raw JSON, so "string" is set whatever
                    // glue_column left in g.data_type.
                    auto type = c.find("Type");
                    if (type == c.end() || !type->is_string()) g.data_type = "string";
                    h.columns.push_back({g.name, g.data_type, g.comment, true});
                }
        }
        return h;
    }

    // Dropping a table that does not exist is an error of its own, `NotFound`, so callers can tell
    // it from a failed call.
    CatalogResult<void> drop_table(const LakehouseTableId& id) const override {
        auto answer = call("DeleteTable", {{"DatabaseName", id.database}, {"Name", id.table}});
        if (answer) return {};
        if (is_service(answer.error(), "EntityNotFoundException")) return catalog_error(Kind::NotFound, answer.error().message);
        return std::unexpected(write_error("DeleteTable", answer.error()));
    }

private:
    // Sends one action with the catalog id added when configured; without it, Glue falls back to
    // the caller's own account. Body keys are written after CatalogId and would replace it if they
    // used the same name. `body` is taken by value so its members can be moved out.
    std::expected<Json, Failure> call(std::string_view action, Json body) const {
        Json request = Json::object();
        if (catalog_id_) request["CatalogId"] = *catalog_id_;
        for (auto& [k, v] : body.items()) request[k] = std::move(v);
        return glue_catalog_call(conn_, action, request);
    }

    GlueCatalogConnection conn_;
    std::optional<std::string> catalog_id_;
};

}  // namespace

// A connection that cannot be built from the configuration is reported as `InvalidSpec`, before
// any client exists.
CatalogResult<std::unique_ptr<LakehouseCatalogClient>> make_glue_client(const GlueCatalogConfig& config) {
    auto conn = glue_catalog_client(config);
    if (!conn) return catalog_error(Kind::InvalidSpec, conn.error().message());
    return std::make_unique<GlueCatalogClient>(std::move(*conn), config.catalog_id);
}

}  // namespace korvu
