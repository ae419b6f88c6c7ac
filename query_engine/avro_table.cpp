/*
 * Loads an Avro object container file into a new DuckDB table, one column per top-level field of
 * its record schema. The writer's schema is first turned into a list of fields, and that list
 * gives both the CREATE TABLE text and, row by row, the way each value is appended. Table column,
 * list entry and record field share one index, so their order must stay the same. The first error
 * met while loading ends the loop, and the table is then dropped.
 */
#include "query_engine/avro_table.hpp"

#include <avro.h>
#include <fmt/format.h>

namespace korvu::qe {
namespace {

// Picks both the SQL type in sql_type and the getter and append call in append_value, so a new
// kind needs a case in each.
enum class Col { boolean, int32, int64, float32, float64, text, blob, json };

struct Field {
    std::string name;
    Col col;
    bool nullable_union = false;
};

// The column kind of a field schema; a union of null and one type reads as that type.
Col column_of(avro_schema_t s, bool& nullable_union) {
    if (is_avro_union(s) && avro_schema_union_size(s) == 2) {
        avro_schema_t a = avro_schema_union_branch(s, 0), b = avro_schema_union_branch(s, 1);
        // Null may stand on either side: ["null","long"] and ["long","null"] both give int64. A
        // pair without null, such as ["int","string"], falls through and becomes json.
        if (is_avro_null(a) || is_avro_null(b)) {
            nullable_union = true;
            bool ignored = false;
            return column_of(is_avro_null(a) ? b : a, ignored);
        }
    }
    switch (avro_typeof(s)) {
        case AVRO_BOOLEAN: return Col::boolean;
        case AVRO_INT32: return Col::int32;
        case AVRO_INT64: return Col::int64;
        case AVRO_FLOAT: return Col::float32;
        case AVRO_DOUBLE: return Col::float64;
        case AVRO_STRING:
        case AVRO_ENUM: return Col::text;
        case AVRO_BYTES:
        case AVRO_FIXED: return Col::blob;
        // Records, arrays, maps and the remaining unions are kept as JSON text. Only the base type
        // is looked at, so an int annotated as a date stays an INTEGER.
        default: return Col::json;
    }
}

// text and json share the default, VARCHAR.
const char* sql_type(Col c) {
    switch (c) {
        case Col::boolean: return "BOOLEAN";
        case Col::int32: return "INTEGER";
        case Col::int64: return "BIGINT";
        case Col::float32: return "FLOAT";
        case Col::float64: return "DOUBLE";
        case Col::blob: return "BLOB";
        default: return "VARCHAR";
    }
}

std::string avro_message(const std::string& what) {
    const char* e = avro_strerror();
    return fmt::format("Avro error: {}{}{}", what, (e && *e) ? ": " : "", e ? e : "");
}

// Appends one value to the current row and returns 0 on success, anything else on failure. Either
// Avro or the appender may be the cause; the caller tells them apart by asking the appender for
// its message.
int append_value(duckdb_appender app, const Field& f, avro_value_t* v) {
    avro_value_t inner;
    if (avro_value_get_type(v) == AVRO_UNION) {
        if (avro_value_get_current_branch(v, &inner)) return 1;
        // From here on only the chosen branch is seen. A json column for ["null","int","string"]
        // thus holds 5 or "a", without the branch name around it.
        v = &inner;
    }
    if (avro_value_get_type(v) == AVRO_NULL) return duckdb_append_null(app);
    switch (f.col) {
        case Col::boolean: {
            int b = 0;
            avro_value_get_boolean(v, &b);
            return duckdb_append_bool(app, b != 0);
        }
        case Col::int32: {
            int32_t i = 0;
            avro_value_get_int(v, &i);
            return duckdb_append_int32(app, i);
        }
        case Col::int64: {
            int64_t i = 0;
            avro_value_get_long(v, &i);
            return duckdb_append_int64(app, i);
        }
        case Col::float32: {
            float x = 0;
            avro_value_get_float(v, &x);
            return duckdb_append_float(app, x);
        }
        case Col::float64: {
            double x = 0;
            avro_value_get_double(v, &x);
            return duckdb_append_double(app, x);
        }
        case Col::text: {
            // An enum value is an index into its schema's symbols; the symbol's name is stored.
            if (avro_value_get_type(v) == AVRO_ENUM) {
                int sym = 0;
                avro_value_get_enum(v, &sym);
                const char* name = avro_schema_enum_get(avro_value_get_schema(v), sym);
                return duckdb_append_varchar(app, name ? name : "");
            }
            const char* s = nullptr;
            size_t size = 0;
            avro_value_get_string(v, &s, &size);
            return duckdb_append_varchar_length(app, s ? s : "", size ? size - 1 : 0);  // size counts the NUL
        }
        case Col::blob: {
            const void* buf = nullptr;
            size_t size = 0;
            if (avro_value_get_type(v) == AVRO_FIXED) avro_value_get_fixed(v, &buf, &size);
            else avro_value_get_bytes(v, &buf, &size);
            return duckdb_append_blob(app, buf, size);
        }
        case Col::json: {
            char* json = nullptr;
            if (avro_value_to_json(v, 1, &json)) return 1;
            int rc = duckdb_append_varchar(app, json);
            // The JSON text is allocated by Avro and owned here, so it is released whether or not
            // the append worked.
            free(json);
            return rc;
        }
    }
    return 1;
}

}  // namespace

Result<void> register_avro_table(duck::Session& session, const std::string& name, const std::string& path) {
    avro_file_reader_t reader;
    if (avro_file_reader(path.c_str(), &reader)) return fail(avro_message("cannot open " + path));
    // Closes the reader on every return below.
    struct ReaderGuard {
        avro_file_reader_t r;
        ~ReaderGuard() { avro_file_reader_close(r); }
    } reader_guard{reader};
    avro_schema_t schema = avro_file_reader_get_writer_schema(reader);
    if (!is_avro_record(schema)) return fail("Avro error: the file's schema is not a record");

    std::vector<Field> fields;
    std::string ddl = "CREATE TABLE " + duck::quote_ident(name) + " (";
    for (size_t i = 0; i < avro_schema_record_size(schema); ++i) {
        Field f;
        f.name = avro_schema_record_field_name(schema, static_cast<int>(i));
        f.col = column_of(avro_schema_record_field_get_by_index(schema, static_cast<int>(i)), f.nullable_union);
        if (i) ddl += ", ";
        ddl += duck::quote_ident(f.name) + " " + sql_type(f.col);
        fields.push_back(std::move(f));
    }
    ddl += ")";
    KORVU_TRY_VOID(session.exec_internal(ddl));

    avro_value_iface_t* iface = avro_generic_class_from_schema(schema);
    if (!iface) return fail(avro_message("unsupported schema"));
    avro_value_t record;
    avro_generic_value_new(iface, &record);
    std::string error;
    {
        // Held for the whole life of the appender, which works directly on the session's
        // connection; both exec_internal calls stay outside this block.
        std::lock_guard lk(session.mutex());
        duckdb_appender app = nullptr;
        if (duckdb_appender_create(session.connection(), nullptr, name.c_str(), &app) == DuckDBError) {
            error = duckdb_appender_error(app) ? duckdb_appender_error(app) : "appender failed";
        } else {
            int rc;
            // The error test comes first, so nothing more is read after a failure. It is true on
            // entry, which also means rc is set before it is compared with EOF below.
            while (error.empty() && (rc = avro_file_reader_read_value(reader, &record)) == 0) {
                for (size_t i = 0; i < fields.size() && error.empty(); ++i) {
                    avro_value_t child;
                    // With no appender message, the failure came from Avro and its own text is
                    // used.
                    if (avro_value_get_by_index(&record, i, &child, nullptr) || append_value(app, fields[i], &child))
                        error = duckdb_appender_error(app) ? duckdb_appender_error(app) : avro_message("bad value");
                }
                if (error.empty() && duckdb_appender_end_row(app) == DuckDBError) error = duckdb_appender_error(app);
            }
            // EOF is the normal end of the file; any other non-zero code means a damaged or
            // unreadable block.
            if (error.empty() && rc != EOF) error = avro_message("cannot read " + path);
            // Closing flushes the rows still buffered, so a late error can first show here. Its
            // message belongs to the appender and must be copied before the destroy.
            if (error.empty() && duckdb_appender_close(app) == DuckDBError) error = duckdb_appender_error(app);
            duckdb_appender_destroy(&app);
        }
    }
    avro_value_decref(&record);
    avro_value_iface_decref(iface);
    if (!error.empty()) {
        (void)session.exec_internal("DROP TABLE IF EXISTS " + duck::quote_ident(name));
        return fail(error);
    }
    return {};
}

}  // namespace korvu::qe
