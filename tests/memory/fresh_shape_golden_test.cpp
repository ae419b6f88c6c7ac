// What the first opening of a new knowledge.db leaves behind, compared with a
// recorded copy: every schema object with its exact definition text, every row
// of every table, and the file's header settings. The way a new file is built
// may change; what it holds afterwards may not.
//
// To record the copy again after a deliberate change of the schema, run the test
// with KORVU_RECORD_FRESH_SHAPE=1 and review the difference it writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/schema/core_schema.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu {
namespace {

using korvu::testing::TempDir;

const std::filesystem::path kGolden = std::filesystem::path(KORVU_MEMORY_FIXTURES) / "fresh_knowledge_base.txt";

// Times of the opening (CURRENT_TIMESTAMP and strftime forms) differ per run.
std::string normalise_times(const std::string& text) {
    static const std::regex kTime(R"('\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}:\d{2}(\.\d+)?Z?')");
    return std::regex_replace(text, kTime, "'<time>'");
}

std::string dump(sqlite::Connection& c) {
    std::ostringstream out;
    for (const char* pragma : {"user_version", "application_id", "page_size", "encoding", "auto_vacuum",
                               "journal_mode", "foreign_keys"}) {
        auto v = c.query_one<std::string>(std::string("SELECT CAST(") + pragma + " AS TEXT) FROM pragma_" + pragma);
        out << "pragma " << pragma << " = " << (v ? *v : "error: " + v.error().message()) << "\n";
    }
    auto objects = c.query<std::string>(
        "SELECT type || ' ' || name || ' on ' || tbl_name || ': ' || coalesce(sql, '<no sql>') FROM sqlite_master "
        "ORDER BY name, type");
    EXPECT_TRUE(objects);
    out << "\nobjects:\n";
    for (const auto& o : objects ? *objects : std::vector<std::string>{}) out << o << "\n";

    auto tables = *c.query<std::string>("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    out << "\nrows:\n";
    for (const auto& t : tables) {
        std::string cols;
        auto names = *c.query<std::string>("SELECT name FROM pragma_table_info(?1)", t);
        for (const auto& col : names) cols += (cols.empty() ? "" : " || '|' || ") + ("quote(\"" + col + "\")");
        auto rows = c.query<std::string>("SELECT " + cols + " FROM \"" + t + "\" ORDER BY 1");
        EXPECT_TRUE(rows) << t;
        std::vector<std::string> sorted;
        for (const auto& r : rows ? *rows : std::vector<std::string>{}) sorted.push_back(normalise_times(r));
        std::sort(sorted.begin(), sorted.end());
        out << t << " (" << sorted.size() << ")\n";
        for (const auto& r : sorted) out << "  " << r << "\n";
    }
    return out.str();
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FreshShapeGolden, FirstOpeningLeavesExactlyTheRecordedFile) {
    TempDir dir;
    auto kb = KnowledgeBase::open(dir.path() / "knowledge.db");
    ASSERT_TRUE(kb) << kb.error().message();
    auto conn = (*kb)->connection();
    ASSERT_TRUE(conn);
    const std::string actual = dump(**conn);

    if (std::getenv("KORVU_RECORD_FRESH_SHAPE")) {
        std::ofstream(kGolden, std::ios::binary) << actual;
        GTEST_SKIP() << "recorded " << kGolden;
    }
    const std::string expected = read_file(kGolden);
    ASSERT_FALSE(expected.empty()) << "no recorded copy at " << kGolden;
    if (actual == expected) return;
    // Name the first line that differs; the whole dump is too long to read.
    std::istringstream a(actual), e(expected);
    std::string la, le;
    for (int line = 1;; ++line) {
        bool more_a = static_cast<bool>(std::getline(a, la)), more_e = static_cast<bool>(std::getline(e, le));
        if (!more_a && !more_e) break;
        if (!more_a || !more_e || la != le) {
            ADD_FAILURE() << "line " << line << "\n  recorded: " << (more_e ? le : "<end>")
                          << "\n  actual:   " << (more_a ? la : "<end>");
            break;
        }
    }
}

// A second opening of the new file is the ordinary start of an existing file:
// the shape must be the one every later start reaches, whichever way the first
// opening built it.
TEST(FreshShapeGolden, SecondOpeningAddsOnlyTheLegacyIndexes) {
    TempDir dir;
    auto path = dir.path() / "knowledge.db";
    ASSERT_TRUE(KnowledgeBase::open(path));
    auto kb = KnowledgeBase::open(path);
    ASSERT_TRUE(kb) << kb.error().message();
    auto conn = (*kb)->connection();
    ASSERT_TRUE(conn);
    auto& c = **conn;
    const std::string golden = read_file(kGolden);
    ASSERT_FALSE(golden.empty());
    std::string second = dump(c);
    // The two legacy indexes come back on the rebuilt tables; nothing else moves.
    for (const char* line : {
             "index idx_workspace_mcp_allowlist_host on workspace_mcp_allowlist: CREATE INDEX "
             "idx_workspace_mcp_allowlist_host ON workspace_mcp_allowlist(host_pattern)\n",
             "index idx_workspace_memory_scope_updated on workspace_memory_facts: CREATE INDEX "
             "idx_workspace_memory_scope_updated ON workspace_memory_facts(scope, updated_at DESC)\n"}) {
        auto at = second.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        second.erase(at, std::string_view(line).size());
    }
    EXPECT_EQ(second, golden);
}

// The core schema built both ways on empty files: the short way of a new file
// and the full sequence an older file goes through, statement by statement.
// They meet whatever the schema grows into, recorded copy or not.
TEST(FreshShapeGolden, ShortWayEndsWhereTheFullSequenceEnds) {
    TempDir dir;
    std::string dumps[2];
    int i = 0;
    for (auto state : {schema::FileState::empty, schema::FileState::existing}) {
        auto conn = sqlite::Connection::open(dir.path() / ("k" + std::to_string(i) + ".db"));
        ASSERT_TRUE(conn) << conn.error().message();
        // The short way runs inside the opening's transaction, the full one
        // statement by statement, as each does in the opening.
        auto build = [&](sqlite::Connection& c) { return schema::ensure_core_schema(c, state); };
        auto built = state == schema::FileState::empty ? (*conn)->transaction(build) : build(**conn);
        ASSERT_TRUE(built) << built.error().message();
        dumps[i++] = dump(**conn);
    }
    EXPECT_EQ(dumps[0], dumps[1]);
}

// The forms a new file creates directly, against what SQLite itself leaves
// after the real ALTER statements on a scratch database: commas and
// parentheses inside quotes, comments and defaults must not move a column, and
// a new column goes before the table constraints, whatever their spelling.
TEST(NewFileForms, WidenedAndRenamedTextsAreSqlitesOwn) {
    struct Case {
        const char* create;
        std::vector<std::string_view> additions;
    };
    const Case cases[] = {
        {"CREATE TABLE IF NOT EXISTS t (a TEXT, b TEXT)", {"ALTER TABLE t ADD COLUMN c TEXT"}},
        {"CREATE TABLE IF NOT EXISTS t (a TEXT PRIMARY KEY, b TEXT, UNIQUE(a, b), FOREIGN KEY(b) REFERENCES u(x))",
         {"ALTER TABLE t ADD COLUMN c TEXT NOT NULL DEFAULT 'x'", "ALTER TABLE t ADD COLUMN d INTEGER"}},
        {"CREATE TABLE IF NOT EXISTS t (a TEXT, b TEXT,\n  constraint named_key primary key (a))",
         {"ALTER TABLE t ADD COLUMN c TEXT"}},
        {"CREATE TABLE IF NOT EXISTS t (a TEXT, b INTEGER, CHECK (b > 0))", {"ALTER TABLE t ADD COLUMN c REAL"}},
        {"CREATE TABLE IF NOT EXISTS t (\n  a TEXT,\n  -- a comment, with (a parenthesis\n"
         "  b TEXT /* and, unique (b) */\n)",
         {"ALTER TABLE t ADD COLUMN c TEXT"}},
        {"CREATE TABLE IF NOT EXISTS t (a TEXT DEFAULT 'it''s, (odd)', \"b, c\" TEXT, "
         "d TEXT DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')))",
         {"ALTER TABLE t ADD COLUMN e TEXT", "ALTER TABLE t ADD COLUMN f TEXT"}},
        {"CREATE TABLE IF NOT EXISTS t (a TEXT, uniqueness TEXT, checked INTEGER, primary_key TEXT)",
         {"ALTER TABLE t ADD COLUMN c TEXT"}},
    };
    auto scratch = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(scratch);
    auto& db = **scratch;
    for (const auto& c : cases) {
        ASSERT_TRUE(db.execute(c.create));
        for (auto alter : c.additions) ASSERT_TRUE(db.execute(alter)) << alter;
        auto expected = db.query_one<std::string>("SELECT sql FROM sqlite_master WHERE name = 't'");
        ASSERT_TRUE(expected);
        ASSERT_TRUE(db.execute("DROP TABLE t"));
        auto widened = schema::detail::widened_form(c.create, {std::span<const std::string_view>(c.additions)});
        ASSERT_TRUE(widened) << widened.error().message();
        EXPECT_EQ(*widened, *expected) << c.create;
    }

    const char* rebuilt = "CREATE TABLE w_new (id INTEGER PRIMARY KEY AUTOINCREMENT, ws TEXT NOT NULL, "
                          "UNIQUE(ws), FOREIGN KEY(ws) REFERENCES workspaces(workspace_id) ON DELETE CASCADE)";
    ASSERT_TRUE(db.execute(rebuilt));
    ASSERT_TRUE(db.execute("ALTER TABLE w_new RENAME TO w"));
    auto expected = db.query_one<std::string>("SELECT sql FROM sqlite_master WHERE name = 'w'");
    ASSERT_TRUE(expected);
    auto renamed = schema::detail::renamed_form(rebuilt, "w");
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(*renamed, *expected);

    // A statement of another form is refused rather than guessed at.
    EXPECT_FALSE(schema::detail::widened_form("CREATE TABLE t (a TEXT)", {}));
    EXPECT_FALSE(schema::detail::renamed_form("CREATE TABLE other_new (a TEXT)", "w"));
}

}  // namespace
}  // namespace korvu
