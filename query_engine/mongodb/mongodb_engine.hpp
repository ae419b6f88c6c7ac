#pragma once
// One database of a MongoDB deployment through the find command: the SQL
// subset of find_plan.hpp becomes one find, documents become rows.
#include <memory>
#include <string>

#include <bson/bson.h>

#include "query_engine/engine.hpp"

typedef struct _mongoc_client_pool_t mongoc_client_pool_t;

namespace korvu {

inline constexpr std::string_view kMongoDbKind = "mongodb";

//! A BSON value as JSON: plain JSON for the common types, extended JSON
//! objects ({"$oid": ...}, {"$date": {"$numberLong": ...}}, ...) for the rest.
Json bson_to_json_value(const bson_iter_t* value);
//! "double", "string", "array", "document", "bool", "null", "int32", "int64",
//! "binary", "objectId", "datetime", else "bson".
std::string_view bson_type_name(const bson_iter_t* value);

class MongoDbEngine final : public QueryEngine {
public:
    //! Parses the connection string and builds the client pool; contacts no server.
    static Result<std::shared_ptr<MongoDbEngine>> create(const std::string& uri, std::string database);
    ~MongoDbEngine() override;

    Result<QueryResult> execute_query(std::string_view sql) override;
    //! The collections (not "system.*"), each with the fields and types of up to 40 documents.
    Result<SchemaInfo> fetch_schema() override;
    std::optional<std::string_view> engine_kind_name() const override { return kMongoDbKind; }

private:
    MongoDbEngine(mongoc_client_pool_t* pool, std::string database) : pool_(pool), database_(std::move(database)) {}
    mongoc_client_pool_t* pool_;
    std::string database_;
};

}  // namespace korvu
