/*
 * Runs LocalFilesEngine on real folders to pin down which files become tables, what SQL may reach,
 * and how sessions, cancellation and schema listings behave. An engine is created for a root,
 * given an output stream and then told to load; a file ends up as a table named after its stem or
 * as a message in the stream, and queries follow on the loaded engine. Two fixtures, one with many
 * formats and one with symbolic links, prepare a new folder and engine for each test. The last
 * tests drive duck::Session directly and compare its schema listing with the result of binding
 * each table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <set>
#include <sstream>

#include "fixtures.hpp"
#include "query_engine/local_files.hpp"
#include "query_engine/temp_file.hpp"

namespace korvu {
namespace {

using test::TempDir;

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// The output is set before loading because the messages about files are written while tables load.
// A failed load is recorded but the engine is still returned, and names then keeps its earlier
// content.
std::shared_ptr<LocalFilesEngine> load(const std::string& root, std::ostringstream& out,
                                       std::vector<std::string>* names = nullptr) {
    auto engine = LocalFilesEngine::create(root).value();
    engine->set_output(out);
    auto r = engine->load_tables();
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    if (names && r) *names = *r;
    return engine;
}

Json scalar(QueryEngine& e, const std::string& sql) {
    auto r = e.execute_query(sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message());
    // The marker differs from the values the tests expect, so a failed or empty query also fails
    // the caller's comparison, and rows[0] is not read when there is no row.
    if (!r || r->rows.empty()) return Json("<none>");
    return r->rows[0][0];
}

// One folder with every supported format, plus names that are hard to quote.
class LocalFolder : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_text(dir.file("people.csv"), "id,name\n1,Ann\n2,Bob\n3,Cy\n");
        test::write_text(dir.file("tabbed.tsv"), "a\tb\n1\tx\n2\ty\n");
        test::write_text(dir.file("events.json"), "{\"k\":1,\"v\":\"a\"}\n{\"k\":2,\"v\":\"b\"}\n");
        test::write_text(dir.file("lines.jsonl"), "{\"k\":10}\n{\"k\":20}\n{\"k\":30}\n");
        test::duck_exec("COPY (SELECT i AS n, i * 1.5 AS x FROM range(5) t(i)) TO '" + dir.file("nums.parquet") +
                        "' (FORMAT parquet)");
        // write_avro stores the negative score as null, which gives the IS NULL query below its
        // one row.
        test::write_avro(dir.file("scores.avro"), {{1, "a", 0.5}, {2, "b", -1}});
        // Cells of type "s" take their text from the list at the end, so 0, 1 and 2 make the
        // header num, when, note. The two data rows hold plain numbers, an error, a boolean and an
        // inline text with a comma and quotes. The second sheet, with 99, must not show up. The
        // extension is upper case and the file is still loaded.
        test::write_xlsx(dir.file("Book.XLSX"),
                         {R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)"
                          R"(<row r="2"><c r="A2"><v>3</v></c><c r="B2"><v>45292.5</v></c><c r="C2" t="e"><v>#DIV/0!</v></c></row>)"
                          R"(<row r="3"><c r="A3"><v>0.1</v></c><c r="B3" t="b"><v>1</v></c><c r="C3" t="inlineStr"><is><t>x, "y"</t></is></c></row>)",
                          R"(<row r="1"><c r="A1"><v>99</v></c></row>)"},
                         {"num", "when", "note"});
        test::write_text(dir.file("it's \"odd\".csv"), "q\n1\n");
        // The byte 0xFF is not valid UTF-8. This file is expected to be reported, with the
        // replacement character in place of the byte.
        test::write_text(dir.file("caf\xff.csv"), "z\n1\n");
        test::write_text(dir.file("notes.txt"), "hello");
        test::write_text(dir.file("memo.\u00C9T\u00C9"), "hello");  // the extension is lower-cased beyond ASCII
        test::write_text(dir.file("README"), "hello");
        // Expected among the failures, although the workbook with an upper-case extension above is
        // loaded.
        test::write_text(dir.file("DATA.CSV"), "a\n1\n");
        test::write_text(dir.file(".hidden.csv"), "h\n5\n");
        test::write_text(dir.file("old.xlsb"), "binary");
        std::filesystem::create_directory(dir.file("sub"));
        test::write_text(dir.file("sub/inner.csv"), "a\n1\n");
        // Loading comes last because files that appear afterwards do not become tables.
        engine = load(dir.path(), out, &names);
    }
    TempDir dir;
    std::ostringstream out;
    std::vector<std::string> names;
    // Declared last and so destroyed first, while the folder and the output stream it was given
    // still exist.
    std::shared_ptr<LocalFilesEngine> engine;
};

TEST_F(LocalFolder, RegistersEachFormatAndSkipsTheRest) {
    EXPECT_EQ(as_set(names), (std::set<std::string>{"people", "tabbed", "events", "lines", "nums", "scores", "Book",
                                                     "it's \"odd\"", ".hidden"}));
    std::string log = out.str();
    EXPECT_TRUE(log.starts_with("\xF0\x9F\x93\x81 ")) << log;
    EXPECT_NE(log.find("\xE2\x9C\x85 "), std::string::npos);
    // Each entry is the start of what follows the folder path in the message. README has no
    // extension, so its message ends right after the colon and space, hence the line break. Where
    // only a colon and space are given, the reason itself is left open.
    for (const char* skipped : {"notes.txt: File type not supported by the SQL engine: txt",
                                "memo.\u00C9T\u00C9: File type not supported by the SQL engine: \u00E9t\u00E9",
                                "README: File type not supported by the SQL engine: \n", "DATA.CSV: ",
                                "old.xlsb: Excel error: xlsb", "caf\xEF\xBF\xBD.csv: "}) {
        EXPECT_NE(log.find(std::string("\xE2\x9A\xA0\xEF\xB8\x8F Failed to load file ") + dir.path() + "/" + skipped),
                  std::string::npos)
            << skipped << "\n" << log;
    }
    EXPECT_EQ(log.find("inner"), std::string::npos);  // one level deep
}

TEST_F(LocalFolder, QueriesEveryTable) {
    struct Case {
        const char* sql;
        Json expected;
    };
    // The numbers follow from SetUp: x in nums is 0, 1.5, 3, 4.5 and 6, which makes 15. The table
    // called it's "odd" is written in double quotes with its inner double quotes doubled, while
    // the apostrophe stays as it is.
    const std::vector<Case> cases = {
        {"SELECT string_agg(name, ',' ORDER BY id) FROM people", "Ann,Bob,Cy"},
        {"SELECT b FROM tabbed WHERE a = 2", "y"},
        {"SELECT sum(k) FROM events", 3},
        {"SELECT sum(k) FROM lines", 60},
        {"SELECT sum(x) FROM nums", 15.0},
        {"SELECT name FROM scores WHERE id = 2", "b"},
        {"SELECT count(*) FROM scores WHERE score IS NULL", 1},
        {"SELECT count(*) FROM \"it's \"\"odd\"\"\"", 1},
        {"SELECT h FROM \".hidden\"", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(scalar(*engine, c.sql), c.expected) << c.sql;
}

TEST_F(LocalFolder, WorkbookFirstSheetBecomesCsv) {
    // Numbers lose a whole fraction, dates stay serial numbers, errors become empty.
    auto r = engine->execute_query("SELECT CAST(num AS VARCHAR), CAST(\"when\" AS VARCHAR), note FROM Book");
    ASSERT_TRUE(r) << r.error().message();
    // The sheet has three rows; the first one became the header.
    ASSERT_EQ(r->row_count, 2u);
    EXPECT_EQ(r->rows[0][0], "3.0");  // the CSV reader types 3 and 0.1 as one DOUBLE column
    EXPECT_EQ(r->rows[0][1], "45292.5");
    EXPECT_EQ(r->rows[0][2], nullptr);
    // The text has a comma and quotes in it, so it comes back whole only if the conversion to CSV
    // quoted the field.
    EXPECT_EQ(r->rows[1][2], "x, \"y\"");
}

TEST_F(LocalFolder, SchemaListsTablesWithArrowTypes) {
    auto schema = engine->fetch_schema();
    ASSERT_TRUE(schema) << schema.error().message();
    EXPECT_FALSE(schema->engine_kind.has_value());
    std::map<std::string, TableInfo> by_name;
    // Looked up by name, so the checks below do not depend on the order of the listing.
    for (auto& t : schema->tables) by_name[t.name] = t;
    EXPECT_EQ(by_name.size(), names.size());
    ASSERT_TRUE(by_name.contains("people"));
    auto& cols = by_name["people"].columns;
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[0].name, "id");
    // data_type holds the Arrow name of a type and raw_data_type DuckDB's own word for it, here
    // Int64 beside BIGINT.
    EXPECT_EQ(cols[0].data_type, "Int64");
    EXPECT_EQ(cols[1].data_type, "Utf8");
    EXPECT_TRUE(cols[1].nullable);
    EXPECT_EQ(cols[0].raw_data_type, "BIGINT");
    // DuckDB treats the BIGINT i as DECIMAL(19,0) and the literal 1.5 as DECIMAL(2,1). Multiplying
    // adds widths and scales, which gives 21 digits with 1 after the point.
    EXPECT_EQ(by_name["nums"].columns[1].data_type, "Decimal128(21, 1)");
    EXPECT_EQ(by_name["nums"].columns[1].raw_data_type, "DECIMAL(21,1)");
    EXPECT_EQ(by_name["scores"].columns[2].data_type, "Float64");
}

TEST_F(LocalFolder, SessionChangesPersistAndFailuresLeaveItUsable) {
    // The view has to outlive its own call: the next query counts ids 2 and 3 through it, and the
    // schema lists it beside the file tables.
    ASSERT_TRUE(engine->execute_query("CREATE VIEW big AS SELECT * FROM people WHERE id > 1"));
    EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM big"), 2);
    auto schema = engine->fetch_schema();
    ASSERT_TRUE(schema);
    bool listed = false;
    for (auto& t : schema->tables) listed |= t.name == "big";
    EXPECT_TRUE(listed);

    // Covers no statement at all, a comment alone, two statements in one call, a syntax error and
    // an unknown table. The query after the loop shows that the session still answers.
    for (const char* bad : {"", "  -- only a comment", "SELECT 1; SELECT 2", "SELEC 1", "SELECT * FROM missing"}) {
        auto r = engine->execute_query(bad);
        EXPECT_FALSE(r) << bad;
    }
    EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM people"), 3);
}

TEST_F(LocalFolder, FilesAddedLaterAreNotTables) {
    test::write_text(dir.file("late.csv"), "a\n1\n");
    auto r = engine->execute_query("SELECT * FROM late");
    ASSERT_FALSE(r);
    // The error has to name the table, so that the user can tell which one was not found.
    EXPECT_NE(r.error().message().find("late"), std::string::npos);
}

// Nothing a query writes may reach outside the engine's own data.
TEST_F(LocalFolder, LockDownRefusesOutsideAccess) {
    TempDir outside;
    test::write_text(outside.file("secret.csv"), "s\n1\n");
    // Covers the ways out of the engine: writing a file, installing or loading an extension,
    // reading a file, attaching a database and switching the limits off again. The view has to
    // fail when it is created, since DuckDB binds the query of a view at that point.
    const std::vector<std::string> refused = {
        "COPY (SELECT 1) TO '" + outside.file("x.csv") + "'",
        "COPY (SELECT 1) TO '/tmp/x'",
        "INSTALL httpfs",
        "LOAD httpfs",
        "SELECT * FROM read_text('/etc/passwd')",
        "SELECT * FROM read_csv('" + outside.file("secret.csv") + "')",
        "ATTACH ':memory:' AS other",
        "ATTACH '" + outside.file("db.duckdb") + "' AS other",
        "SET enable_external_access = true",
        "SET allowed_directories = ['/']",
        "CREATE VIEW leak AS SELECT * FROM read_csv('" + outside.file("secret.csv") + "')",
    };
    for (const auto& sql : refused) {
        auto r = engine->execute_query(sql);
        EXPECT_FALSE(r) << sql;
    }
    // An error alone would not prove that nothing was written first, so the targets are looked for
    // on disk as well.
    EXPECT_FALSE(std::filesystem::exists(outside.file("x.csv")));
    EXPECT_FALSE(std::filesystem::exists(outside.file("db.duckdb")));
    EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM people"), 3);  // still usable
}

// The registered folder is readable, so the engine's own file checks would let
// a statement write there: every file-writing statement is refused by kind,
// also when an EXPLAIN ANALYZE would run it.
TEST_F(LocalFolder, FileWritingStatementsAreRefused) {
    // This folder exists, so a statement cannot fail merely because its target folder is absent.
    const std::string inside = dir.file("sub");
    // Pairs a statement with the path that must not exist afterwards; an empty path means there is
    // none to look for. Lower case, leading comments and both spellings of EXPLAIN ANALYZE show
    // that the refusal cannot rest on how the text begins.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"COPY (SELECT 1) TO '" + inside + "/x.csv'", inside + "/x.csv"},
        {"copy people TO '" + inside + "/p.parquet' (FORMAT parquet)", inside + "/p.parquet"},
        {"EXPORT DATABASE '" + inside + "/export'", inside + "/export"},
        {"explain EXPORT DATABASE '" + inside + "/explained'", inside + "/explained"},
        {"EXPLAIN ANALYZE COPY (SELECT 1) TO '" + inside + "/e.csv'", inside + "/e.csv"},
        {"/* note */ explain (analyze) -- more\n COPY (SELECT 1) TO '" + inside + "/f.csv'", inside + "/f.csv"},
        {"CREATE TABLE t AS SELECT 1 AS a", ""},  // made so that COPY FROM has a table to fill
        {"COPY t FROM '" + dir.file("DATA.CSV") + "'", ""},
    };
    const std::string message = "Permission Error: writing files is disabled in this engine (the engines are for reading)";
    for (const auto& [sql, target] : refused) {
        auto r = engine->execute_query(sql);
        // The one statement in the list that must succeed. It stands before COPY FROM, which would
        // otherwise fail for lack of its table and not for being refused.
        if (sql.starts_with("CREATE")) {
            ASSERT_TRUE(r) << r.error().message();
            continue;
        }
        ASSERT_FALSE(r) << sql;
        // The whole message is compared, so a statement that fails for another reason does not
        // pass as refused.
        EXPECT_EQ(r.error().message(), message) << sql;
        if (!target.empty()) EXPECT_FALSE(std::filesystem::exists(target)) << target;
    }
    EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM t"), 1);  // COPY FROM added nothing
    // A plain EXPLAIN of a query still answers.
    EXPECT_TRUE(engine->execute_query("EXPLAIN SELECT * FROM people"));
    // ANALYZE really runs the query, which is allowed here because the query inside only reads.
    EXPECT_TRUE(engine->execute_query("EXPLAIN ANALYZE SELECT count(*) FROM people"));
}

// Connections are shared between callers one query at a time: a transaction
// one caller opens ends with its statement rather than holding the next
// caller's queries.
TEST_F(LocalFolder, AnOpenedTransactionDoesNotReachTheNextQuery) {
    ASSERT_TRUE(engine->execute_query("BEGIN TRANSACTION"));
    ASSERT_TRUE(engine->execute_query("CREATE TABLE kept AS SELECT 1 AS a"));
    // If the transaction were still open, this would succeed and take the new table with it; the
    // count below shows that the table was kept.
    EXPECT_FALSE(engine->execute_query("ROLLBACK"));  // no transaction is open any more
    EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM kept"), 1);
}

TEST(LocalFiles, EdgeFolders) {
    TempDir empty;
    std::filesystem::create_directory(empty.file("only_sub"));
    std::ostringstream out;
    // Starts with an entry so that the empty list below proves that loading succeeded and replaced
    // it.
    std::vector<std::string> names{"x"};
    auto engine = load(empty.path(), out, &names);
    EXPECT_TRUE(names.empty());
    auto schema = engine->fetch_schema();
    ASSERT_TRUE(schema);
    EXPECT_TRUE(schema->tables.empty());

    // Creating an engine for a folder that does not exist succeeds; the error comes when
    // load_tables reads the folder.
    auto missing = LocalFilesEngine::create(empty.file("nope")).value();
    missing->set_output(out);
    auto r = missing->load_tables();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Failed to read directory " + empty.file("nope") + ": "))
        << r.error().message();
    EXPECT_EQ(missing->engine_kind_name(), "local_datafusion");
}

TEST(LocalFiles, DuplicateStemsAndAFileAsRoot) {
    TempDir dir;
    test::write_text(dir.file("sales.csv"), "a\n1\n2\n");
    test::duck_exec("COPY (SELECT 1 AS a) TO '" + dir.file("sales.parquet") + "' (FORMAT parquet)");
    std::ostringstream out;
    std::vector<std::string> names;
    auto engine = load(dir.path(), out, &names);
    // Both files have the stem sales, so one gets the name and the other is reported as failed.
    // The test leaves open which one wins.
    EXPECT_EQ(names, std::vector<std::string>{"sales"});
    EXPECT_NE(out.str().find("Failed to load file"), std::string::npos);

    // A source is a folder: a file given as its root is refused, not loaded.
    auto single = LocalFilesEngine::create(dir.file("sales.csv"));
    // As with a missing folder, creation succeeds and the root is judged when the tables are
    // loaded.
    ASSERT_TRUE(single);
    (*single)->set_output(out);
    auto loaded = (*single)->load_tables();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "Failed to read directory " + dir.file("sales.csv") + ": Not a directory");
}

TEST(LocalFiles, WorkbookFailuresAndTempCleanup) {
    TempDir dir;
    // The three workbooks fail at different depths: this one is no zip archive, the next has a
    // workbook part without sheets, and the third names a worksheet that the archive does not
    // contain.
    test::write_text(dir.file("broken.xlsx"), "not a zip");
    test::write_zip(dir.file("nosheet.xlsx"), {{"xl/workbook.xml", "<workbook><sheets/></workbook>"}});
    test::write_zip(dir.file("badsheet.xlsx"),
                    {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="a" r:id="rId1"/></sheets></workbook>)"},
                     {"xl/_rels/workbook.xml.rels", R"(<Relationships><Relationship Id="rId1" Target="worksheets/missing.xml"/></Relationships>)"}});
    test::write_xlsx(dir.file("good.xlsx"), {R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row><row r="2"><c r="A2"><v>1</v></c></row>)"}, {});
    // The repeat count of 2 turns one row element into two data rows with k = 3, and their date
    // cells come out as NULL. The last row element stands for 1,048,570 empty rows of 1,024 cells,
    // over a billion cells, which must not turn into rows of the table.
    test::write_zip(dir.file("sheet.ods"),
                    {{"content.xml",
                      R"(<office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body><office:spreadsheet>)"
                      R"(<table:table table:name="S"><table:table-row><table:table-cell office:value-type="string"><text:p>k</text:p></table:table-cell>)"
                      R"(<table:table-cell office:value-type="string"><text:p>d</text:p></table:table-cell></table:table-row>)"
                      R"(<table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type="float" office:value="3"/>)"
                      R"(<table:table-cell office:value-type="date" office:date-value="2024-01-01"/></table:table-row>)"
                      R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
                      R"(</table:table></office:spreadsheet></office:body></office:document-content>)"}});
    TempDir tmp;  // a private temporary folder, so other processes' files do not count
    // Set after the source folder was made, so that folder lies elsewhere and is not counted, and
    // before the first count is taken.
    setenv("TMPDIR", tmp.path().c_str(), 1);
    // Counts the entries directly in the folder by walking the iterator to its end.
    auto before = std::distance(std::filesystem::directory_iterator(qe::temp_dir()), {});
    std::ostringstream out;
    std::vector<std::string> names;
    {
        // Declared inside the block so that the engine is gone at the closing brace; the count
        // after it checks that its temporary files went with it.
        auto engine = load(dir.path(), out, &names);
        EXPECT_EQ(as_set(names), (std::set<std::string>{"good", "sheet"}));
        std::string log = out.str();
        EXPECT_NE(log.find("broken.xlsx: Excel error: "), std::string::npos) << log;
        EXPECT_NE(log.find("nosheet.xlsx: Excel file has no sheets"), std::string::npos) << log;
        EXPECT_NE(log.find("badsheet.xlsx: Could not read worksheet"), std::string::npos) << log;
        EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM sheet WHERE k = 3 AND d IS NULL"), 2);
        EXPECT_EQ(scalar(*engine, "SELECT a FROM good"), 1);
        auto during = std::distance(std::filesystem::directory_iterator(qe::temp_dir()), {});
        EXPECT_EQ(during, before + 3);  // the two converted sheets and the engine's spill folder
    }
    auto after = std::distance(std::filesystem::directory_iterator(qe::temp_dir()), {});
    EXPECT_EQ(after, before);
    unsetenv("TMPDIR");
}

}  // namespace
}  // namespace korvu

namespace korvu {
namespace {

TEST(LocalFiles, RelativeRootStaysReadable) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.file("data"));
    test::write_text(dir.file("data/t.csv"), "a\n7\n");
    auto cwd = std::filesystem::current_path();
    // The root "data" has a meaning only from this folder, so the change must come before the
    // engine is created.
    std::filesystem::current_path(dir.path());
    std::ostringstream out;
    std::vector<std::string> names;
    auto engine = load("data", out, &names);
    EXPECT_EQ(names, std::vector<std::string>{"t"});
    EXPECT_EQ(scalar(*engine, "SELECT a FROM t"), 7);
    // The working folder belongs to the whole process. It is put back before the temporary folder
    // is removed and before other tests run.
    std::filesystem::current_path(cwd);
}

TEST(LocalFiles, CancelTokenStopsItsOwnQueryOnly) {
    test::TempDir dir;
    std::ostringstream out;
    auto engine = load(dir.path(), out);
    // Joining 200 million rows with 200 million gives 4 * 10^16 pairs, far more than a test could
    // wait for, so the query ends only by being cancelled.
    const char* kLong = "SELECT sum(a.range * b.range) FROM range(200000000) a, range(200000000) b";

    // A token marked before the call: the query never starts.
    CancelToken early;
    early.cancel();
    auto refused = engine->execute_query_cancellable(kLong, early);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kInterruptedMessage);

    // A running query stops on its own token; a later query on the same
    // connection is not touched by that token any more.
    CancelToken running;
    std::thread canceller([&] {
        // Gives the query time to start, so that the cancel meets a running query and not the
        // check made before the start.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        running.cancel();
    });
    auto r = engine->execute_query_cancellable(kLong, running);
    // Joined before the first assertion: an early return with the thread still joinable would end
    // the whole process.
    canceller.join();
    ASSERT_FALSE(r);
    // Checked by one word only, unlike the fixed message of a query that was not started.
    EXPECT_NE(r.error().message().find("Interrupt"), std::string::npos) << r.error().message();
    running.cancel();
    EXPECT_EQ(scalar(*engine, "SELECT 41 + 1"), 42);

    // The schema read answers to its token the same way.
    CancelToken schema_token;
    schema_token.cancel();
    auto schema = engine->fetch_schema_cancellable(schema_token);
    ASSERT_FALSE(schema);
    EXPECT_EQ(schema.error().message(), kInterruptedMessage);
}

}  // namespace
}  // namespace korvu

namespace korvu {
namespace {

// True if one of the texts begins with the prefix; a warning may go on after it with its reason.
bool contains(const std::vector<std::string>& texts, const std::string& prefix) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(prefix); });
}

// Links in the folder may point anywhere on the machine; only what really lies
// inside the folder becomes a table, and nothing else is readable by SQL.
class LinkedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_text(outside.file("secret.csv"), "s\n42\n");
        test::write_text(dir.file("in.csv"), "a\n1\n");
        test::write_text(dir.file("notes.txt"), "not a table");
        std::filesystem::create_directory(dir.file("sub"));
        test::write_text(dir.file("sub/hidden.csv"), "h\n9\n");
        std::filesystem::create_symlink(outside.file("secret.csv"), dir.file("leak.csv"));
        std::filesystem::create_symlink("/etc/passwd", dir.file("passwd.csv"));
        std::filesystem::create_symlink(outside.path(), dir.file("outdir"));
        std::filesystem::create_symlink(outside.path(), dir.file("outdir.csv"));  // a folder named like a file
        std::filesystem::create_symlink("in.csv", dir.file("alias.csv"));         // stays inside: a table
        // Seen from the source folder, sub/.. is the folder itself and the next .. its parent,
        // from where the path goes down into the sibling. The target begins with a name inside the
        // folder, so judging it by its text would miss that it leads out.
        std::filesystem::create_symlink("sub/../../" + std::filesystem::path(outside.path()).filename().string() +
                                            "/secret.csv",
                                        dir.file("dotdot.csv"));
        engine = load(dir.path(), out, &names);
    }
    TempDir outside;  // a sibling of the source folder
    TempDir dir;
    std::ostringstream out;
    std::vector<std::string> names;
    std::shared_ptr<LocalFilesEngine> engine;
};

TEST_F(LinkedFolder, LinksOutOfTheFolderAreSkippedWithAWarning) {
    // A link to a file inside the folder is a table of its own, beside the file it points to.
    EXPECT_EQ(as_set(names), (std::set<std::string>{"in", "alias"}));
    const auto& warnings = engine->warnings();
    // The warning must reach both the list that the engine keeps and the output stream. The links
    // to a folder are named too, with and without an ending that looks like a data file.
    for (const char* entry : {"leak.csv", "passwd.csv", "outdir", "outdir.csv"}) {
        const std::string text = "Skipped " + dir.file(entry) + ": it leads outside the folder";
        EXPECT_TRUE(contains(warnings, text)) << entry;
        EXPECT_NE(out.str().find(text), std::string::npos) << entry;
    }
    // The sibling folder is only reachable by "..", which the real path resolves.
    if (std::filesystem::path(outside.path()).parent_path() == std::filesystem::path(dir.path()).parent_path()) {
        EXPECT_TRUE(contains(warnings, "Skipped " + dir.file("dotdot.csv")));
    }
    EXPECT_FALSE(contains(warnings, "Failed to load file " + dir.file("notes.txt")));  // not a data file
    EXPECT_EQ(scalar(*engine, "SELECT a FROM alias"), 1);
    EXPECT_EQ(scalar(*engine, "SELECT a FROM \"in\""), 1);
}

TEST_F(LinkedFolder, SqlReadsOnlyTheRegisteredFiles) {
    // Reaches for files in three ways: through links inside the folder, by the outside path
    // itself, and by paths inside the folder that were not registered. The last one tries to list
    // the folder without reading a file.
    const std::vector<std::string> refused = {
        "SELECT * FROM read_text('" + dir.file("leak.csv") + "')",
        "SELECT * FROM read_csv('" + dir.file("leak.csv") + "')",
        "SELECT * FROM read_text('" + dir.file("passwd.csv") + "')",
        "SELECT * FROM read_csv('" + dir.file("outdir/secret.csv") + "')",
        "SELECT * FROM read_text('" + dir.file("outdir/secret.csv") + "')",
        "SELECT * FROM read_csv('" + outside.file("secret.csv") + "')",
        // Inside the folder but never registered.
        "SELECT * FROM read_text('" + dir.file("notes.txt") + "')",
        "SELECT * FROM read_csv('" + dir.file("sub/hidden.csv") + "')",
        "SELECT * FROM glob('" + dir.path() + "/*')",
    };
    for (const auto& sql : refused) {
        auto r = engine->execute_query(sql);
        ASSERT_FALSE(r) << sql << " answered " << r->rows.size() << " rows";
        // The kind of error matters: a query could also fail because a file was not found, which
        // would not show that access is refused.
        EXPECT_NE(r.error().message().find("Permission Error"), std::string::npos) << sql << ": " << r.error().message();
    }
    EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM alias"), 1);
}

// The engine's spill folder stays readable once file access is shut; it must
// be its own, not ".tmp" under the folder the process happens to run in.
TEST_F(LinkedFolder, NothingUnderTheWorkingFolderIsReadable) {
    std::filesystem::create_directory(outside.file(".tmp"));
    test::write_text(outside.file(".tmp/planted.csv"), "p\n1\n");
    // A link from .tmp back to the source folder, so that permission for .tmp would also open
    // notes.txt through it.
    std::filesystem::create_symlink(dir.path(), outside.file(".tmp/up"));
    struct InFolder {
        // A member's initializer runs before the constructor body, so the old folder is noted
        // before the change. The destructor goes back to it even when an assertion leaves the test
        // early.
        std::filesystem::path was = std::filesystem::current_path();
        explicit InFolder(const std::string& to) { std::filesystem::current_path(to); }
        ~InFolder() { std::filesystem::current_path(was); }
    } cwd(outside.path());
    std::ostringstream log;
    // The fixture's engine was loaded before the working folder changed, so a second one is needed
    // that starts inside the prepared folder.
    auto here = load(dir.path(), log);
    for (const std::string sql : {"SELECT * FROM read_text('.tmp/planted.csv')", "SELECT * FROM glob('.tmp/*')",
                                  "SELECT * FROM read_text('.tmp/up/notes.txt')"}) {
        auto r = here->execute_query(sql);
        ASSERT_FALSE(r) << sql << " answered " << r->rows.size() << " rows";
        EXPECT_NE(r.error().message().find("Permission Error"), std::string::npos) << sql << ": " << r.error().message();
    }
}

TEST(LocalFiles, JsonFilesInEitherLayout) {
    TempDir dir;
    // The .json files come in three layouts: an array spread over lines, an array on one line, and
    // one object per line. All must give one row per object, so oneline sums to 5 + 6 + 7 = 18.
    test::write_text(dir.file("rows.json"), "[\n  {\"k\": 1, \"v\": \"a\"},\n  {\"k\": 2, \"v\": \"b\"}\n]\n");
    test::write_text(dir.file("oneline.json"), R"([{"k":5},{"k":6},{"k":7}])");
    test::write_text(dir.file("ndjson.json"), "{\"k\":10}\n{\"k\":20}\n");
    test::write_text(dir.file("lines.jsonl"), "{\"k\":100}\n");
    test::write_text(dir.file("broken.json"), "[{\"k\": 1,, oops");
    test::write_text(dir.file("readme.txt"), "hello");
    std::ostringstream out;
    std::vector<std::string> names;
    auto engine = load(dir.path(), out, &names);
    EXPECT_EQ(as_set(names), (std::set<std::string>{"rows", "oneline", "ndjson", "lines"}));
    struct Case {
        const char* sql;
        Json expected;
    };
    const Case cases[] = {
        {"SELECT string_agg(v, ',' ORDER BY k) FROM rows", "a,b"},
        {"SELECT sum(k) FROM oneline", 18},
        {"SELECT sum(k) FROM ndjson", 30},
        {"SELECT sum(k) FROM lines", 100},
    };
    for (const auto& c : cases) EXPECT_EQ(scalar(*engine, c.sql), c.expected) << c.sql;
    // The file that cannot be read is named to the user, not only in the output.
    ASSERT_EQ(engine->warnings().size(), 1u) << out.str();
    EXPECT_TRUE(engine->warnings()[0].starts_with("Failed to load file " + dir.file("broken.json") + ": "))
        << engine->warnings()[0];
    EXPECT_NE(out.str().find("Failed to load file " + dir.file("broken.json")), std::string::npos);
}

// The schema listing reads the catalog once instead of binding every view
// again; its answer must be the one binding each table gave: same tables in
// the same order, same columns, Arrow names and nullability, and DuckDB's
// own words beside them. A file changed or gone since registration is bound
// again, as before.
TEST(LocalFiles, CatalogListingMatchesBindingEachTable) {
    TempDir dir;
    test::write_text(dir.file("sales.csv"),
                     "id,day,at,amount,note\n1,2024-01-05,2024-01-05 10:00:00,12.50,a\n2,2024-02-01,2024-02-01 "
                     "08:30:00,7.25,b\n");
    // Covers many column types, with parameters such as DECIMAL(15,2) and nested ones such as
    // list, struct and map, because the listing has to produce the same type names as binding
    // does.
    test::duck_exec("COPY (SELECT i::INTEGER AS i, (i * 1.25)::DECIMAL(15,2) AS price, "
                    "TIMESTAMPTZ '2024-01-01 00:00:00+00' AS ts, [i, i + 1] AS xs, {'a': i, 'b': 'x'} AS s, "
                    "DATE '2024-01-01' AS d, INTERVAL 1 DAY AS dur, 'x'::BLOB AS bin, MAP {'k': i} AS m, "
                    "i::HUGEINT AS h, i::UTINYINT AS small, TIME '10:00:00' AS t FROM range(3) t(i)) TO '" +
                    dir.file("wide.parquet") + "' (FORMAT parquet)");
    test::write_text(dir.file("nested.json"),
                     "[{\"id\":1,\"who\":{\"name\":\"a\",\"tags\":[\"x\"]},\"when\":\"2024-03-01\",\"ok\":true}]");
    auto session = duck::Session::open().value();
    ASSERT_TRUE(qe::register_file_view(*session, "sales", dir.file("sales.csv"), "csv"));
    ASSERT_TRUE(qe::register_file_view(*session, "wide", dir.file("wide.parquet"), "parquet"));
    ASSERT_TRUE(qe::register_file_view(*session, "nested", dir.file("nested.json"), "json"));
    // A real table beside the views. Its NOT NULL column is the one case here in which a column
    // must be listed as not nullable.
    ASSERT_TRUE(session->exec_internal("CREATE TABLE stored (k INTEGER NOT NULL, v VARCHAR)"));
    for (const char* file : {"sales.csv", "wide.parquet", "nested.json"}) session->allow_path(dir.file(file));

    // What binding each table one by one gives, in the order the engine lists them.
    auto bound_one_by_one = [&](const std::string& name) -> Result<TableInfo> {
        // If the table cannot be bound, KORVU_TRY returns the error to the caller, which expects
        // it back as a warning.
        TableInfo table{name, KORVU_TRY(session->describe("SELECT * FROM " + duck::quote_ident(name)))};
        // DESCRIBE returns a row per column in column order, and its second cell is DuckDB's word
        // for the type.
        auto words = KORVU_TRY(session->run("DESCRIBE SELECT * FROM " + duck::quote_ident(name)));
        for (std::size_t i = 0; i < table.columns.size(); ++i)
            table.columns[i].raw_data_type = words.rows.at(i).at(1).get<std::string>();
        // Describing a SELECT does not tell about the table's NOT NULL constraint, so the expected
        // value for k is set by hand.
        if (name == "stored") table.columns[0].nullable = false;
        return table;
    };
    // Compares one listing with the tables bound one by one at this moment. A table that cannot be
    // bound must be absent from the listing and appear among its warnings with the same text. A
    // fatal assertion in here leaves only this lambda, so the later steps still run.
    auto expect_same = [&](const std::string& step) {
        auto listed = session->list_schema(nullptr, duck::Session::UnreadableTable::skip_with_warning);
        ASSERT_TRUE(listed) << listed.error().message();
        auto names = session->list_table_names().value();
        std::vector<std::string> warnings;
        std::vector<TableInfo> expected;
        // Takes the tables in the order of list_table_names(), which is the order the listing has
        // to keep.
        for (const auto& t : names.tables) {
            auto one = bound_one_by_one(t.name);
            if (one) expected.push_back(std::move(*one));
            else warnings.push_back("Skipped table " + t.name + ": " + one.error().message());
        }
        ASSERT_EQ(listed->tables.size(), expected.size()) << step << " " << testing::PrintToString(warnings);
        for (std::size_t t = 0; t < expected.size(); ++t) {
            const TableInfo& got = listed->tables[t];
            EXPECT_EQ(got.name, expected[t].name) << step;
            ASSERT_EQ(got.columns.size(), expected[t].columns.size()) << step << " " << got.name;
            for (std::size_t c = 0; c < got.columns.size(); ++c) {
                const ColumnInfo &a = got.columns[c], &b = expected[t].columns[c];
                EXPECT_EQ(a.name, b.name) << step << " " << got.name;
                EXPECT_EQ(a.data_type, b.data_type) << step << " " << got.name << "." << a.name;
                EXPECT_EQ(a.raw_data_type, b.raw_data_type) << step << " " << got.name << "." << a.name;
                EXPECT_EQ(a.nullable, b.nullable) << step << " " << got.name << "." << a.name;
            }
        }
        EXPECT_EQ(listed->warnings, warnings) << step;
    };
    expect_same("as registered");

    auto sales = session->list_schema().value().tables;
    auto at = std::find_if(sales.begin(), sales.end(), [](const TableInfo& t) { return t.name == "sales"; });
    ASSERT_NE(at, sales.end());
    std::vector<std::string> words;
    for (const auto& c : at->columns) words.push_back(*c.raw_data_type);
    // Written out as fixed words, so that the two ways of reading cannot agree on a wrong answer.
    // The amounts 12.50 and 7.25 are read from CSV as DOUBLE, not as a decimal.
    EXPECT_EQ(words, (std::vector<std::string>{"BIGINT", "DATE", "TIMESTAMP", "DOUBLE", "VARCHAR"}));

    // The catalog read is kept between listings: every statement that can
    // change what it lists is seen by the next one.
    struct Change {
        const char* step;
        const char* sql;
    };
    // The order counts, since later statements work on what earlier ones made: made gains a
    // column, has one renamed, becomes remade and is dropped under that name.
    for (const Change& change : {
             Change{"a view created", "CREATE VIEW recent AS SELECT id, day FROM sales"},
             Change{"a view replaced with other columns", "CREATE OR REPLACE VIEW recent AS SELECT note FROM sales"},
             Change{"a table created", "CREATE TABLE made AS SELECT 1::SMALLINT AS one, 'x' AS two"},
             Change{"a column added", "ALTER TABLE made ADD COLUMN three DATE"},
             Change{"a column renamed", "ALTER TABLE made RENAME COLUMN one TO uno"},
             Change{"a table renamed", "ALTER TABLE made RENAME TO remade"},
             Change{"a view dropped", "DROP VIEW recent"},
             Change{"a table dropped", "DROP TABLE remade"},
         }) {
        ASSERT_TRUE(session->run(change.sql)) << change.step;
        expect_same(change.step);
    }
    // A failed statement leaves the listing as it was; one that half ran is
    // read again all the same.
    EXPECT_FALSE(session->run("CREATE VIEW broken AS SELECT * FROM nowhere"));
    expect_same("after a failed statement");
    {
        // The unit is still open during the first comparison, so the listing is checked once
        // before the commit and once after it.
        auto unit = duck::Session::begin_unit(session).value();
        ASSERT_TRUE(unit->run("CREATE TABLE staged (a INTEGER)"));
        expect_same("while a unit's table is not committed");
        ASSERT_TRUE(unit->commit());
    }
    expect_same("after a unit committed a table");
    {
        // This unit is not committed, so leaving the block undoes the drop and staged has to be
        // listed again.
        auto unit = duck::Session::begin_unit(session).value();
        ASSERT_TRUE(unit->run("DROP TABLE staged"));
        expect_same("while a unit's drop is not committed");
    }
    expect_same("after a unit's drop was rolled back");

    // Five columns become two. Whatever binding the view gives now, columns or an error, the
    // listing must give the same, down to the text of the warning.
    test::write_text(dir.file("sales.csv"), "id,region\n1,north\n");
    expect_same("after the file changed");
    std::filesystem::remove(dir.file("nested.json"));
    expect_same("after a file went");
}

TEST(LocalFiles, ListingsBesideChangesSeeEveryEndedChange) {
    // Listings that run while views are made must never leave an older
    // catalog read behind for the listing after a change has ended.
    auto session = duck::Session::open().value();
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    struct Listers {
        std::atomic<bool>& done;
        std::vector<std::thread> threads;
        ~Listers() {  // also when an assertion leaves the test early
            // The flag is set before joining, since the threads loop until they see it; the other
            // way round the join would wait forever. What the threads refer to is declared before
            // this object and outlives them.
            done = true;
            for (auto& t : threads) t.join();
        }
    };
    {
        Listers listers{done, {}};
        for (int i = 0; i < 6; ++i)
            listers.threads.emplace_back([&] {
                // Failures are only counted here and judged at the end, which leaves the threads
                // free of assertions.
                while (!done)
                    if (!session->list_schema()) ++failures;
            });
        // A view is listed right after the call that made it returns, while six threads list as
        // well. Round 7 makes view v7 with the column cv7 and expects 8 tables, so the earlier
        // views must still be there too.
        for (int v = 0; v < 200; ++v) {
            const std::string name = "v" + std::to_string(v);
            ASSERT_TRUE(session->run("CREATE VIEW " + name + " AS SELECT " + std::to_string(v) + " AS c" + name));
            auto listed = session->list_schema();
            ASSERT_TRUE(listed) << listed.error().message();
            const auto& tables = listed->tables;
            auto it = std::find_if(tables.begin(), tables.end(), [&](const TableInfo& t) { return t.name == name; });
            ASSERT_NE(it, tables.end()) << name;
            ASSERT_EQ(it->columns.size(), 1u);
            EXPECT_EQ(it->columns[0].name, "c" + name);
            EXPECT_EQ(tables.size(), static_cast<std::size_t>(v + 1));
        }
    }  // the listers stop here
    // Read after the threads have been joined, so the count is final.
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace korvu
