/*
 * Builds the input files that the query tests read: plain text, Avro, zip archives, xlsx workbooks
 * and whatever DuckDB can write with COPY. write_xlsx assembles the parts of a workbook as strings
 * and passes them to write_zip, while avro_bytes writes a container into a TempDir and returns its
 * bytes. The helpers that use ASSERT macros leave only themselves on a failure, so the calling
 * test goes on with whatever file is there.
 */
#include "fixtures.hpp"

#include <avro.h>
#include <duckdb.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvu::test {

TempDir::TempDir() {
    // The standard library takes this folder from TMPDIR where that is set, so a test that changes
    // the variable also moves the folders created afterwards.
    std::string templ = (std::filesystem::temp_directory_path() / "korvu-qe-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why the template is a modifiable
    // string, and creates the folder with access for its owner alone.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing on a file system error. Symbolic
    // links are removed as links, so what they point to outside the folder stays.
    std::filesystem::remove_all(path_, ec);
}

// Replaces an existing file. Binary mode keeps the bytes as given, and the stream closes on
// return, so a reader sees the whole text. The parent folder must exist.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void duck_exec(const std::string& sql) {
    duckdb_database db;
    duckdb_connection conn;
    // A null path opens a database in memory, so nothing but the files written by the SQL remains.
    ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(db, &conn), DuckDBSuccess);
    duckdb_result r;
    bool ok = duckdb_query(conn, sql.c_str(), &r) == DuckDBSuccess;
    // The message belongs to the result, so it is copied before the result is destroyed. The check
    // comes last so that a failing statement still releases the connection and the database.
    std::string err = ok ? "" : duckdb_result_error(&r);
    duckdb_destroy_result(&r);
    duckdb_disconnect(&conn);
    duckdb_close(&db);
    ASSERT_TRUE(ok) << sql << ": " << err;
}

void write_avro(const std::string& path, const std::vector<std::tuple<long, std::string, double>>& rows) {
    const char* json =
        R"({"type":"record","name":"r","fields":[{"name":"id","type":"long"},{"name":"name","type":"string"},)"
        R"({"name":"score","type":["null","double"]}]})";
    avro_schema_t schema;
    ASSERT_EQ(avro_schema_from_json_length(json, std::strlen(json), &schema), 0) << avro_strerror();
    std::filesystem::remove(path);
    avro_file_writer_t writer;
    ASSERT_EQ(avro_file_writer_create(path.c_str(), schema, &writer), 0) << avro_strerror();
    avro_value_iface_t* iface = avro_generic_class_from_schema(schema);
    avro_value_t rec;
    avro_generic_value_new(iface, &rec);
    // One record value serves all rows, so each field has to be set again in every round; a field
    // left out would repeat the row before.
    for (auto& [id, name, score] : rows) {
        avro_value_t f, branch;
        avro_value_get_by_index(&rec, 0, &f, nullptr);
        avro_value_set_long(&f, id);
        avro_value_get_by_index(&rec, 1, &f, nullptr);
        avro_value_set_string(&f, name.c_str());
        avro_value_get_by_index(&rec, 2, &f, nullptr);
        // A negative score stands for null. The branch numbers follow the union in the schema: -1
        // selects branch 0, null, and 0.5 selects branch 1, double.
        if (score < 0) {
            avro_value_set_branch(&f, 0, &branch);
            avro_value_set_null(&branch);
        } else {
            avro_value_set_branch(&f, 1, &branch);
            avro_value_set_double(&branch, score);
        }
        ASSERT_EQ(avro_file_writer_append_value(writer, &rec), 0) << avro_strerror();
    }
    // Closing writes out records still held in the writer's buffer, so the file is complete only
    // from here on.
    avro_file_writer_close(writer);
    avro_value_decref(&rec);
    avro_value_iface_decref(iface);
    avro_schema_decref(schema);
}

void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (auto& [name, content] : entries) {
        // libzip keeps the buffer until close; copy into storage it frees itself.
        void* buf = std::malloc(content.size() + 1);
        // The extra byte allocated above keeps an empty entry from requesting zero bytes; it is
        // not part of the entry, whose length is content.size().
        std::memcpy(buf, content.data(), content.size());
        zip_source_t* src = zip_source_buffer(z, buf, content.size(), 1);
        ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
    }
    // libzip writes the archive here; until then the entries are only noted down, so this is also
    // where a write error shows.
    ASSERT_EQ(zip_close(z), 0);
}

void write_xlsx(const std::string& path, const std::vector<std::string>& sheet_data,
                const std::vector<std::string>& shared_strings) {
    const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    const std::string rns = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    std::string sheets, rels;
    std::vector<std::pair<std::string, std::string>> entries;
    // The number n ties three places together: for the first sheet, rId1 in the workbook leads to
    // the relationship rId1, whose target is worksheets/sheet1.xml, relative to the xl folder.
    for (std::size_t i = 0; i < sheet_data.size(); ++i) {
        auto n = std::to_string(i + 1);
        sheets += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet" + n + ".xml\"/>";
        entries.push_back({"xl/worksheets/sheet" + n + ".xml",
                           "<worksheet " + ns + "><sheetData>" + sheet_data[i] + "</sheetData></worksheet>"});
    }
    std::string sst = "<sst " + ns + ">";
    // A cell of type "s" refers to these by position from 0. The text goes in as XML, so a caller
    // has to escape characters such as & and < itself.
    for (auto& s : shared_strings) sst += "<si><t>" + s + "</t></si>";
    sst += "</sst>";
    entries.push_back({"xl/workbook.xml", "<workbook " + ns + " " + rns + "><sheets>" + sheets + "</sheets></workbook>"});
    entries.push_back({"xl/_rels/workbook.xml.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels +
                           "</Relationships>"});
    entries.push_back({"xl/sharedStrings.xml", sst});
    write_zip(path, entries);
}

namespace {

// Follows the type of the Avro value, not that of the JSON, and calls itself for union branches
// and record fields.
void set_value(avro_value_t* v, const Json& x) {
    switch (avro_value_get_type(v)) {
        case AVRO_UNION: {
            avro_schema_t s = avro_value_get_schema(v);
            // Takes the first branch that agrees with the JSON on being null: for
            // ["null","double"], null selects 0 and a number selects 1. Among several non-null
            // branches the first wins, whatever its type.
            for (std::size_t i = 0; i < avro_schema_union_size(s); ++i) {
                const bool null_branch = is_avro_null(avro_schema_union_branch(s, static_cast<int>(i)));
                if (null_branch == x.is_null()) {
                    avro_value_t branch;
                    avro_value_set_branch(v, static_cast<int>(i), &branch);
                    set_value(&branch, x);
                    return;
                }
            }
            return;
        }
        case AVRO_NULL: avro_value_set_null(v); return;
        case AVRO_INT32: avro_value_set_int(v, x.get<std::int32_t>()); return;
        case AVRO_INT64: avro_value_set_long(v, x.get<std::int64_t>()); return;
        case AVRO_STRING: avro_value_set_string(v, x.get<std::string>().c_str()); return;
        case AVRO_BYTES: {
            std::string b = x.get<std::string>();
            avro_value_set_bytes(v, b.data(), b.size());
            return;
        }
        case AVRO_RECORD:
            // Goes through the keys of the JSON object; a key the schema does not know is skipped.
            for (auto it = x.begin(); it != x.end(); ++it) {
                avro_value_t f;
                if (avro_value_get_by_name(v, it.key().c_str(), &f, nullptr) == 0) set_value(&f, *it);
            }
            return;
        default: return;
    }
}

}  // namespace

// Uses EXPECT where the other writers use ASSERT, because gtest's ASSERT macros work only in
// functions that return void.
std::string avro_bytes(const std::string& schema_json, const std::vector<Json>& records) {
    TempDir dir;
    const std::string path = dir.file("f.avro");
    avro_schema_t schema;
    EXPECT_EQ(avro_schema_from_json_length(schema_json.c_str(), schema_json.size(), &schema), 0) << avro_strerror();
    avro_file_writer_t writer;
    EXPECT_EQ(avro_file_writer_create(path.c_str(), schema, &writer), 0) << avro_strerror();
    avro_value_iface_t* iface = avro_generic_class_from_schema(schema);
    for (const auto& r : records) {
        // A new value for each record, so that a key absent from one object does not take over the
        // value of the record before.
        avro_value_t rec;
        avro_generic_value_new(iface, &rec);
        set_value(&rec, r);
        EXPECT_EQ(avro_file_writer_append_value(writer, &rec), 0) << avro_strerror();
        avro_value_decref(&rec);
    }
    avro_file_writer_close(writer);
    avro_value_iface_decref(iface);
    avro_schema_decref(schema);
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

}  // namespace korvu::test
