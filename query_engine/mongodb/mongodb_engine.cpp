/*
 * Runs SQL on MongoDB as finds, through a pool of libmongoc clients, and turns the BSON answers
 * into JSON rows. A query goes from plan_find to a BSON filter, then through find_all, which hands
 * back copied documents, and then to value_json cell by cell. The schema is inferred by sampling
 * the documents of each collection with the same find_all. Most library objects are freed by hand;
 * Pooled and Docs give back the client and the documents when their scope ends.
 */
#include "query_engine/mongodb/mongodb_engine.hpp"

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "query_engine/mongodb/find_plan.hpp"

namespace korvu {

namespace {

constexpr int kMaxDepth = 128;
// Fields that occur only in documents beyond this many do not show in the schema.
constexpr std::int64_t kSchemaSample = 40;

std::string hex_of(const bson_oid_t* oid) {
    // An ObjectId is 12 bytes: 24 hex digits and the closing NUL.
    char buf[25];
    bson_oid_to_string(oid, buf);
    return buf;
}

// Each full group of three bytes gives four characters; one or two bytes left over are padded with
// '='. The bytes of "Ma" give "TWE=", and "M" alone gives "TQ==".
std::string base64(const std::uint8_t* data, std::uint32_t len) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t i = 0;
    for (; i + 2 < len; i += 3) {
        const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
    }
    if (i < len) {
        std::uint32_t v = data[i] << 16;
        if (i + 1 < len) v |= data[i + 1] << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < len ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Json document_json(const std::uint8_t* data, std::uint32_t len, bool array, int depth);

// Types that JSON has map straight across. Most others become an object keyed by a "$" name, in
// the style of MongoDB Extended JSON, so that an ObjectId or a date can still be told from a plain
// string or number.
Json value_json(const bson_iter_t* it, int depth) {
    switch (bson_iter_type(it)) {
        case BSON_TYPE_DOUBLE: {
            const double d = bson_iter_double(it);
            // JSON has no NaN or infinity, so both become null.
            return std::isfinite(d) ? Json(d) : Json(nullptr);
        }
        case BSON_TYPE_UTF8: {
            std::uint32_t len = 0;
            const char* s = bson_iter_utf8(it, &len);
            return std::string(s, len);
        }
        case BSON_TYPE_DOCUMENT:
        case BSON_TYPE_ARRAY: {
            const std::uint8_t* data = nullptr;
            std::uint32_t len = 0;
            if (bson_iter_type(it) == BSON_TYPE_ARRAY) bson_iter_array(it, &len, &data);
            else bson_iter_document(it, &len, &data);
            // A cell starts at depth 0 and each nested document or array adds one. document_json
            // stops past kMaxDepth, which bounds the recursion.
            return document_json(data, len, bson_iter_type(it) == BSON_TYPE_ARRAY, depth + 1);
        }
        case BSON_TYPE_BOOL: return bson_iter_bool(it);
        case BSON_TYPE_NULL: return nullptr;
        case BSON_TYPE_INT32: return bson_iter_int32(it);
        case BSON_TYPE_INT64: return bson_iter_int64(it);
        case BSON_TYPE_OID: return Json{{"$oid", hex_of(bson_iter_oid(it))}};
        case BSON_TYPE_DATE_TIME:
            // Milliseconds since 1970, written as text so that a reader holding numbers as doubles
            // loses no digits.
            return Json{{"$date", {{"$numberLong", std::to_string(bson_iter_date_time(it))}}}};
        case BSON_TYPE_BINARY: {
            bson_subtype_t subtype;
            std::uint32_t len = 0;
            const std::uint8_t* data = nullptr;
            bson_iter_binary(it, &subtype, &len, &data);
            // Generic binary becomes an array of byte numbers, so the bytes 1 and 255 give [1,
            // 255]. Other subtypes keep their number as two hex digits beside the base64 text,
            // such as "04" for subtype 4.
            if (subtype == BSON_SUBTYPE_BINARY) {
                Json bytes = Json::array();
                for (std::uint32_t i = 0; i < len; ++i) bytes.push_back(data[i]);
                return bytes;
            }
            return Json{{"$binary", {{"base64", base64(data, len)}, {"subType", fmt::format("{:02x}", static_cast<int>(subtype))}}}};
        }
        case BSON_TYPE_REGEX: {
            const char* options = nullptr;
            const char* pattern = bson_iter_regex(it, &options);
            return Json{{"$regularExpression", {{"pattern", pattern ? pattern : ""}, {"options", options ? options : ""}}}};
        }
        case BSON_TYPE_CODE: {
            std::uint32_t len = 0;
            const char* code = bson_iter_code(it, &len);
            return Json{{"$code", std::string(code, len)}};
        }
        case BSON_TYPE_CODEWSCOPE: {
            std::uint32_t len = 0, scope_len = 0;
            const std::uint8_t* scope = nullptr;
            const char* code = bson_iter_codewscope(it, &len, &scope_len, &scope);
            return Json{{"$code", std::string(code, len)}, {"$scope", document_json(scope, scope_len, false, depth + 1)}};
        }
        case BSON_TYPE_SYMBOL: {
            std::uint32_t len = 0;
            const char* s = bson_iter_symbol(it, &len);
            return Json{{"$symbol", std::string(s, len)}};
        }
        case BSON_TYPE_TIMESTAMP: {
            std::uint32_t t = 0, i = 0;
            bson_iter_timestamp(it, &t, &i);
            return Json{{"$timestamp", {{"t", t}, {"i", i}}}};
        }
        case BSON_TYPE_DECIMAL128: {
            bson_decimal128_t d;
            bson_iter_decimal128(it, &d);
            char buf[BSON_DECIMAL128_STRING];
            bson_decimal128_to_string(&d, buf);
            return Json{{"$numberDecimal", std::string(buf)}};
        }
        case BSON_TYPE_UNDEFINED: return Json{{"$undefined", true}};
        case BSON_TYPE_MAXKEY: return Json{{"$maxKey", 1}};
        case BSON_TYPE_MINKEY: return Json{{"$minKey", 1}};
        case BSON_TYPE_DBPOINTER: {
            std::uint32_t len = 0;
            const char* ns = nullptr;
            const bson_oid_t* oid = nullptr;
            bson_iter_dbpointer(it, &len, &ns, &oid);
            return Json{{"$dbPointer", {{"$ref", std::string(ns, len)}, {"$id", {{"$oid", hex_of(oid)}}}}}};
        }
        default: return fmt::format("<bson type {}>", static_cast<int>(bson_iter_type(it)));
    }
}

Json document_json(const std::uint8_t* data, std::uint32_t len, bool array, int depth) {
    // Nested beyond what the server itself allows: kept as text rather than walked on.
    if (depth > kMaxDepth) return std::string("<nested too deep>");
    bson_t doc;
    Json out = array ? Json::array() : Json::object();
    // Bytes that do not form a document give an empty array or object, not an error.
    if (!bson_init_static(&doc, data, len)) return out;
    bson_iter_t child;
    if (!bson_iter_init(&child, &doc)) return out;
    while (bson_iter_next(&child)) {
        if (array) out.push_back(value_json(&child, depth));
        else out[std::string(bson_iter_key(&child), bson_iter_key_len(&child))] = value_json(&child, depth);
    }
    return out;
}

// The C++ type of the literal picks the BSON type. MongoDB compares numbers by value across its
// numeric types, so an int64 5 also finds a stored 5.0, while the string '5' does not. A null also
// matches documents that lack the key.
void append_filter_value(bson_t* doc, const std::string& key, const mongo::FilterValue& v) {
    const int klen = static_cast<int>(key.size());
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) bson_append_null(doc, key.data(), klen);
            else if constexpr (std::is_same_v<T, bool>) bson_append_bool(doc, key.data(), klen, x);
            else if constexpr (std::is_same_v<T, std::int64_t>) bson_append_int64(doc, key.data(), klen, x);
            else if constexpr (std::is_same_v<T, double>) bson_append_double(doc, key.data(), klen, x);
            else bson_append_utf8(doc, key.data(), klen, x.data(), static_cast<int>(x.size()));
        },
        v);
}

// Returns the client to its pool when the scope ends. Each client has to be back before the
// engine's destructor destroys the pool.
struct Pooled {
    mongoc_client_pool_t* pool;
    mongoc_client_t* client;
    ~Pooled() { mongoc_client_pool_push(pool, client); }
};

// bson_t is declared with an alignment attribute, which a template argument
// cannot carry (GCC drops it and says so); a found document travels in this
// holder instead of as a bare pointer.
struct FoundDoc {
    bson_t* doc;
};

// Reads every document of one find; the client's own error text on failure.
Result<std::vector<FoundDoc>> find_all(mongoc_client_t* client, const std::string& database, const std::string& collection,
                                      const bson_t* filter, std::int64_t limit) {
    mongoc_collection_t* coll = mongoc_client_get_collection(client, database.c_str(), collection.c_str());
    bson_t opts;
    bson_init(&opts);
    bson_append_int64(&opts, "limit", -1, limit);
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, filter, &opts, nullptr);
    std::vector<FoundDoc> docs;
    // The cursor owns `doc` and may reuse it on the next step, so each document is copied. On
    // success the copies belong to the caller, which puts them into a Docs.
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor, &doc)) docs.push_back({bson_copy(doc)});
    bson_error_t error;
    // mongoc_cursor_next answers false both at the end and on failure, so the cursor itself has to
    // be asked, and before it is destroyed.
    const bool failed = mongoc_cursor_error(cursor, &error);
    mongoc_cursor_destroy(cursor);
    bson_destroy(&opts);
    mongoc_collection_destroy(coll);
    if (failed) {
        for (const auto& [d] : docs) bson_destroy(d);
        return fail(error.message);
    }
    return docs;
}

// Sole owner of the copies from find_all. It must not be copied, since both destructors would free
// the same documents.
struct Docs {
    std::vector<FoundDoc> docs;
    ~Docs() {
        for (const auto& [d] : docs) bson_destroy(d);
    }
};

}  // namespace

Json bson_to_json_value(const bson_iter_t* value) { return value ? value_json(value, 0) : Json(nullptr); }

// These names become the column types of the schema. Types without a case of their own, such as
// decimal128 and regex, answer "bson".
std::string_view bson_type_name(const bson_iter_t* value) {
    switch (bson_iter_type(value)) {
        case BSON_TYPE_DOUBLE: return "double";
        case BSON_TYPE_UTF8: return "string";
        case BSON_TYPE_ARRAY: return "array";
        case BSON_TYPE_DOCUMENT: return "document";
        case BSON_TYPE_BOOL: return "bool";
        case BSON_TYPE_NULL: return "null";
        case BSON_TYPE_INT32: return "int32";
        case BSON_TYPE_INT64: return "int64";
        case BSON_TYPE_BINARY: return "binary";
        case BSON_TYPE_OID: return "objectId";
        case BSON_TYPE_DATE_TIME: return "datetime";
        default: return "bson";
    }
}

Result<std::shared_ptr<MongoDbEngine>> MongoDbEngine::create(const std::string& uri_text, std::string database) {
    // mongoc_init has to run once before other libmongoc calls; the flag keeps that true when
    // several threads create engines at the same time.
    static std::once_flag init;
    std::call_once(init, [] { mongoc_init(); });
    bson_error_t error;
    mongoc_uri_t* uri = mongoc_uri_new_with_error(uri_text.c_str(), &error);
    if (!uri) return fail(error.message);
    mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri, &error);
    mongoc_uri_destroy(uri);
    if (!pool) return fail(error.message);
    // Has to be set before the first client is taken from the pool.
    mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
    return std::shared_ptr<MongoDbEngine>(new MongoDbEngine(pool, std::move(database)));
}

MongoDbEngine::~MongoDbEngine() { mongoc_client_pool_destroy(pool_); }

Result<QueryResult> MongoDbEngine::execute_query(std::string_view sql) {
    // Planning comes before anything is allocated or taken from the pool, so a refusal leaves
    // nothing to free.
    auto plan = KORVU_TRY(mongo::plan_find(sql));
    bson_t filter;
    bson_init(&filter);
    if (plan.filter) append_filter_value(&filter, plan.filter->first, plan.filter->second);
    Pooled pooled{pool_, mongoc_client_pool_pop(pool_)};
    auto found = find_all(pooled.client, database_, plan.collection, &filter, plan.limit);
    // Freed before the outcome is looked at, so success and failure are both covered.
    bson_destroy(&filter);
    if (!found) return std::unexpected(found.error());
    Docs docs{std::move(*found)};
    QueryResult out;
    if (plan.select_all) {
        // The set gives each key once, in sorted order: documents with keys {b, a} and {c} give
        // the columns a, b, c, and a row is null where its document lacks the key.
        std::set<std::string> keys;
        for (const auto& [d] : docs.docs) {
            bson_iter_t it;
            if (!bson_iter_init(&it, d)) continue;
            while (bson_iter_next(&it)) {
                std::string key(bson_iter_key(&it), bson_iter_key_len(&it));
                if (key != "_id") keys.insert(std::move(key));
            }
        }
        out.columns.assign(keys.begin(), keys.end());
        // Documents holding nothing but _id would otherwise give rows without columns. With no
        // documents at all the column list stays empty.
        if (out.columns.empty() && !docs.docs.empty()) out.columns.push_back("_id");
    } else {
        for (const auto& f : plan.fields) out.columns.push_back(f.label);
    }
    for (const auto& [d] : docs.docs) {
        std::vector<Json> row;
        row.reserve(out.columns.size());
        for (std::size_t c = 0; c < out.columns.size(); ++c) {
            const std::string& key = plan.select_all ? out.columns[c] : plan.fields[c].field;
            bson_iter_t it;
            // Looks for an exact match among the top-level keys; a dot in the name is not followed
            // as a path.
            const bool found_key = bson_iter_init_find_w_len(&it, d, key.data(), static_cast<int>(key.size()));
            if (plan.select_all && key == "_id") {
                // The star's fallback column shows the id as a bare hex string, whereas a _id
                // selected by name goes through value_json and gives {"$oid": ...}.
                row.push_back(found_key && bson_iter_type(&it) == BSON_TYPE_OID ? Json(hex_of(bson_iter_oid(&it))) : Json(nullptr));
            } else {
                row.push_back(found_key ? value_json(&it, 0) : Json(nullptr));
            }
        }
        out.rows.push_back(std::move(row));
    }
    out.row_count = out.rows.size();
    return out;
}

// Runs one sampling find per collection, one after another on the same client; the first that
// fails ends the whole fetch.
Result<SchemaInfo> MongoDbEngine::fetch_schema() {
    Pooled pooled{pool_, mongoc_client_pool_pop(pool_)};
    mongoc_database_t* db = mongoc_client_get_database(pooled.client, database_.c_str());
    bson_error_t error;
    char** names = mongoc_database_get_collection_names_with_opts(db, nullptr, &error);
    mongoc_database_destroy(db);
    if (!names) return fail(error.message);
    std::vector<std::string> collections;
    for (char** n = names; *n; ++n)
        if (!std::string_view(*n).starts_with("system.")) collections.emplace_back(*n);
    bson_strfreev(names);
    std::sort(collections.begin(), collections.end());
    SchemaInfo schema;
    schema.engine_kind = std::string(kMongoDbKind);
    bson_t empty;
    bson_init(&empty);
    for (const auto& name : collections) {
        auto found = find_all(pooled.client, database_, name, &empty, kSchemaSample);
        if (!found) {
            bson_destroy(&empty);
            return std::unexpected(found.error());
        }
        Docs docs{std::move(*found)};
        std::map<std::string, std::string> types;
        for (const auto& [d] : docs.docs) {
            bson_iter_t it;
            if (!bson_iter_init(&it, d)) continue;
            while (bson_iter_next(&it)) {
                std::string key(bson_iter_key(&it), bson_iter_key_len(&it));
                if (key == "_id") continue;
                const std::string type(bson_type_name(&it));
                auto [slot, fresh] = types.try_emplace(key, type);
                // Once "mixed", a key stays so: int32, then string, then int32 gives "mixed", as
                // no type name equals that word. int32 beside int64, or null beside string, counts
                // as mixed too.
                if (!fresh && slot->second != type) slot->second = "mixed";
            }
        }
        TableInfo table{name, {}};
        // An empty collection, or one whose sample holds only _id, still gets one column, so no
        // table is listed without any.
        if (types.empty()) table.columns.push_back(ColumnInfo{"_id", "objectId", true, {}, {}});
        for (const auto& [key, type] : types) table.columns.push_back(ColumnInfo{key, type, true, {}, {}});
        schema.tables.push_back(std::move(table));
    }
    bson_destroy(&empty);
    return schema;
}

}  // namespace korvu
