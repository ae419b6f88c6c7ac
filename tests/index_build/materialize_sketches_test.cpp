// Column sketches rebuilt through the dispatcher over a folder of Parquet
// files, checked against exact answers of DuckDB over the same files.
#include <gtest/gtest.h>

#include <duckdb.h>

#include <cmath>
#include <string>

#include "app/execution/active_engine.hpp"
#include "app/index_build/materialize_sketches.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/documents/column_sketches.hpp"
#include "query_engine/local_files.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Exact answers and file making, with a plain DuckDB of the test's own.
class Duck {
public:
    // A null path opens an in-memory database; the data lives in the Parquet files that the
    // queries name. EXPECT is used because gtest's ASSERT macros return from the function and
    // cannot stand in a constructor.
    Duck() {
        EXPECT_EQ(duckdb_open(nullptr, &db_), DuckDBSuccess);
        EXPECT_EQ(duckdb_connect(db_, &conn_), DuckDBSuccess);
    }
    // The connection is closed before the database it belongs to.
    ~Duck() {
        duckdb_disconnect(&conn_);
        duckdb_close(&db_);
    }
    void run(const std::string& sql) {
        duckdb_result r;
        EXPECT_EQ(duckdb_query(conn_, sql.c_str(), &r), DuckDBSuccess) << sql << ": " << duckdb_result_error(&r);
        // A DuckDB result must be destroyed after a failed query as well, and only after its error
        // text has been read, since the result owns that text.
        duckdb_destroy_result(&r);
    }
    //! Each row's cells as text (NULL as "<null>").
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        duckdb_result r;
        EXPECT_EQ(duckdb_query(conn_, sql.c_str(), &r), DuckDBSuccess) << sql;
        std::vector<std::vector<std::string>> out;
        for (idx_t i = 0; i < duckdb_row_count(&r); ++i) {
            std::vector<std::string> row;
            for (idx_t c = 0; c < duckdb_column_count(&r); ++c) {
                // DuckDB takes the column before the row here. It returns a null pointer for NULL
                // and otherwise allocates the text, so the cell is copied into the row and then
                // freed.
                char* v = duckdb_value_varchar(&r, c, i);
                row.push_back(v ? v : "<null>");
                duckdb_free(v);
            }
            out.push_back(std::move(row));
        }
        duckdb_destroy_result(&r);
        return out;
    }

private:
    duckdb_database db_;
    duckdb_connection conn_;
};

// SetUp only makes the files and the engine, leaving the knowledge base closed and no engine
// active, so that a test can check the refusals first. Other tests call activate() and then
// rebuild().
class SketchRebuild : public testsupport::CommandFixture {
protected:
    void SetUp() override {
        orders_ = (dir_.path() / "orders.parquet").string();
        // The 200000 rows give known shapes: id is unique, customer_id has 5000 values, and score
        // is NULL in every eighth row, 25000 in all. Status is 120000 paid, 40000 open, 20000
        // void, and 20000 refunds spread over 997 texts of about 20 rows each, so three values
        // clearly lead.
        duck_.run("COPY (SELECT range AS id, range % 5000 AS customer_id, "
                  "CASE WHEN range % 10 < 6 THEN 'paid' WHEN range % 10 < 8 THEN 'open' WHEN range % 10 < 9 "
                  "THEN 'void' ELSE 'refund-' || (range % 997)::VARCHAR END AS status, "
                  "CASE WHEN range % 8 = 0 THEN NULL ELSE range % 300 END AS score, "
                  "'\\x01\\x02'::BLOB AS payload FROM range(200000)) TO '" +
                  orders_ + "' (FORMAT parquet)");
        duck_.run("COPY (SELECT range AS id, 'r' || (range % 3)::VARCHAR AS region FROM range(50)) TO '" +
                  (dir_.path() / "customers.parquet").string() + "' (FORMAT parquet)");
        auto engine = LocalFilesEngine::create(dir_.path().string());
        ASSERT_TRUE(engine) << engine.error().message();
        // Tables are loaded after both files have been written, so that orders and customers are
        // there to be found.
        ASSERT_TRUE((*engine)->load_tables());
        engine_ = *engine;
    }
    void activate() {
        open_kb();
        *app_->engine->lock() = engine_;
        // Two of the four names have a table. "nowhere" has none, and "ORDERS" differs from orders
        // in case, so both are to be skipped.
        for (auto [id, name] : {std::pair{"ds_orders", "orders"}, {"ds_customers", "customers"},
                                {"ds_missing", "nowhere"}, {"ds_upper", "ORDERS"}}) {
            CatalogDatasetInput input{.dataset_id = id, .name = name, .layer = "gold", .sink_uri = "s3://b/x"};
            ASSERT_TRUE(upsert_catalog_dataset(*kb_, input));
        }
    }
    Json rebuild(Json args) {
        args["workspaceId"] = "ws";
        return value("rebuild_workspace_sketches", std::move(args));
    }

    Duck duck_;
    std::string orders_;
    // Kept apart from the app so that a test can choose when to install it, or wrap it first.
    std::shared_ptr<QueryEngine> engine_;
};

// The checks follow the order of the refusals: with neither present, the knowledge base is named
// first, and the engine only once the knowledge base is open.
TEST_F(SketchRebuild, NeedsKnowledgeBaseThenEngine) {
    EXPECT_EQ(error("rebuild_workspace_sketches", {{"workspaceId", "ws"}}), "Knowledge base not initialized");
    open_kb();
    EXPECT_EQ(error("rebuild_workspace_sketches", {{"workspaceId", "ws"}}), "No active engine — connect a source first");
    *app_->engine->lock() = engine_;
    // With both in place only the arguments can be refused: a negative limit, then a missing
    // workspace. Just the presence of an error is checked, not its words.
    EXPECT_NE(error("rebuild_workspace_sketches", {{"workspaceId", "ws"}, {"sampleLimit", -1}}), "");
    EXPECT_NE(error("rebuild_workspace_sketches", {{"sampleLimit", 5}}), "");

    // An empty catalog scans nothing and still answers every counter.
    Json stats = value("rebuild_workspace_sketches", {{"workspaceId", "ws"}, {"force", nullptr}, {"sampleLimit", nullptr}});
    // The elapsed time differs from run to run, so it is taken out before the whole text is
    // compared.
    stats.erase("elapsed_ms");
    EXPECT_EQ(stats.dump(), R"({"workspace_id":"ws","datasets_seen":0,"datasets_skipped":0,"columns_scanned":0,)"
                            R"("columns_already_fresh":0,"sketches_persisted":0,"scan_failures":0})");
}

TEST_F(SketchRebuild, SketchesMatchExactAnswersAndFreshColumnsAreNotScannedAgain) {
    activate();
    const Json whole = {{"sampleLimit", 200000}};  // every row, so the exact answers compare
    Json stats = rebuild(whole);
    // Six columns are four of orders (payload is left out) and two of customers. Each gets a
    // distinct-count sketch and a frequency sketch, hence 12. The elapsed time is copied from the
    // answer, so it cannot cause a mismatch.
    EXPECT_EQ(stats.dump(), Json({{"workspace_id", "ws"}, {"datasets_seen", 4}, {"datasets_skipped", 2},
                                  {"columns_scanned", 6}, {"columns_already_fresh", 0}, {"sketches_persisted", 12},
                                  {"scan_failures", 0}, {"elapsed_ms", stats["elapsed_ms"]}})
                                .dump());

    auto sketches = list_column_sketches(*kb_, "ws", "ds_orders");
    auto freqs = list_column_freqs(*kb_, "ws", "ds_orders");
    ASSERT_TRUE(sketches && freqs);
    ASSERT_EQ(sketches->size(), 4u) << "the binary payload column is skipped";
    ASSERT_EQ(freqs->size(), 4u);
    // The square root is 128, so this is about 0.0244: for the 5000 customers the estimate may be
    // off by about 122.
    const double tolerance = 3 * 1.04 / std::sqrt(16384.0);
    for (const ColumnSketchRow& row : *sketches) {
        const std::string& c = row.column_name;
        // count(DISTINCT) ignores NULL, so the estimate must too. count(*) minus count(column) is
        // the exact number of NULLs.
        auto exact = duck_.rows("SELECT count(DISTINCT \"" + c + "\"), count(*) - count(\"" + c + "\") FROM '" +
                                orders_ + "'");
        const double distinct = std::stod(exact[0][0]);
        const double estimate = static_cast<double>(row.sketch.estimate_distinct());
        // The floor of 1.0 allows an error of one value even where the relative bound would be
        // smaller than that.
        EXPECT_LE(std::abs(estimate - distinct), std::max(1.0, tolerance * distinct)) << c;
        EXPECT_EQ(row.sketch.null_count, std::stoull(exact[0][1])) << c;
        // NULL rows belong to the total: score also has 200000, although 25000 of them are NULL.
        EXPECT_EQ(row.sketch.total_count, 200000u) << c;
    }
    for (const ColumnFreqRow& row : *freqs) {
        const std::string& c = row.column_name;
        // The second sort key settles equal counts by text, so the exact answer has one fixed
        // order.
        auto top = duck_.rows("SELECT \"" + c + "\"::VARCHAR, count(*) AS n FROM '" + orders_ + "' WHERE \"" + c +
                              "\" IS NOT NULL GROUP BY 1 ORDER BY n DESC, 1 LIMIT 3");
        auto summary = row.freq.summary();
        auto nulls = duck_.rows("SELECT count(*) - count(\"" + c + "\") FROM '" + orders_ + "'");
        EXPECT_EQ(row.freq.null_count, std::stoull(nulls[0][0])) << c;
        EXPECT_EQ(row.freq.total_count, 200000u) << c;
        if (c != "status") continue;  // the other columns have no value that stands out
        ASSERT_GE(summary.top_values.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(summary.top_values[i].value_preview, top[i][0]);
            // The estimate may be above the exact count but not below it, while the order of the
            // values must match exactly.
            EXPECT_GE(summary.top_values[i].count_estimate, std::stoull(top[i][1]));
        }
    }

    // The same limit over unchanged files finds all six columns fresh, so nothing is scanned or
    // written.
    stats = rebuild(whole);
    EXPECT_EQ(stats["columns_scanned"], 0);
    EXPECT_EQ(stats["columns_already_fresh"], 6);
    EXPECT_EQ(stats["sketches_persisted"], 0);

    // The limit is unchanged here, so force alone causes the new scan.
    stats = rebuild({{"force", true}, {"sampleLimit", 200000}});
    EXPECT_EQ(stats["columns_scanned"], 6);
    EXPECT_EQ(stats["columns_already_fresh"], 0);
    // No force this time: a different limit is enough to make the stored sketches count as stale.
    stats = rebuild({{"sampleLimit", 1000}});
    EXPECT_EQ(stats["columns_scanned"], 6);
    auto limited = list_column_sketches(*kb_, "ws", "ds_customers");
    // The limit is an upper bound. The 50 rows of customers all fit under 1000, while orders is
    // cut to exactly 1000.
    EXPECT_EQ(limited->front().sketch.total_count, 50u);
    auto small = list_column_sketches(*kb_, "ws", "ds_orders");
    EXPECT_EQ(small->front().sketch.total_count, 1000u);

    // A limit of 0 is passed on as it is: an empty sample is no failure.
    stats = rebuild({{"sampleLimit", 0}});
    EXPECT_EQ(stats["scan_failures"], 0);
    EXPECT_EQ(stats["columns_already_fresh"], 0);
    // The empty sample still names its columns, so each gets a sketch of nothing.
    auto empty = list_column_sketches(*kb_, "ws", "ds_orders");
    ASSERT_TRUE(empty && !empty->empty());
    EXPECT_EQ(empty->front().sketch.total_count, 0u);
    EXPECT_EQ(stats["sketches_persisted"], 2 * stats["columns_scanned"].get<int>());  // distinct count and frequencies
}

// The folder engine with scans of one table failing.
class FailingScans : public QueryEngine {
public:
    // Shares ownership of the wrapped engine, so that engine lives at least as long as this one.
    FailingScans(std::shared_ptr<QueryEngine> inner, std::string table) : inner_(std::move(inner)), table_(table) {}
    Result<QueryResult> execute_query(std::string_view sql) override {
        // Matches the table name in double quotes, as the scan's SQL writes it, so scans of other
        // tables pass through.
        if (sql.find("FROM \"" + table_ + "\"") != std::string_view::npos) return fail("Binder Error: no such table");
        return inner_->execute_query(sql);
    }
    // The schema still lists the failing table. Without that, its dataset would be skipped as
    // unknown and no scan would be tried.
    Result<SchemaInfo> fetch_schema() override { return inner_->fetch_schema(); }
    // Identifier quoting depends on the engine kind, so the inner kind is passed on to keep the
    // SQL the same.
    std::optional<std::string_view> engine_kind_name() const override { return inner_->engine_kind_name(); }

private:
    std::shared_ptr<QueryEngine> inner_;
    std::string table_;
};

TEST_F(SketchRebuild, FailingScanLeavesOtherDatasetsWritten) {
    // This must come before the engine is replaced, because activate() installs the plain one.
    activate();
    *app_->engine->lock() = std::make_shared<FailingScans>(engine_, "orders");
    Json stats = rebuild({});
    // Failures count per dataset here, not per column: orders has four columns that could be
    // scanned, yet the count is 1.
    EXPECT_EQ(stats["scan_failures"], 1);
    EXPECT_EQ(stats["columns_scanned"], 2);
    EXPECT_EQ(list_column_sketches(*kb_, "ws", "ds_customers")->size(), 2u);
    // The failed dataset is left with no sketches at all, not with part of them.
    EXPECT_TRUE(list_column_sketches(*kb_, "ws", "ds_orders")->empty());
}

TEST(SketchIdentifiers, QuotedWholeAndBigQueryBackticks) {
    struct Case {
        std::string name;
        std::optional<std::string_view> kind;
        std::optional<std::string> identifier;
    };
    // A dot does not split a name: sales.orders is quoted as one identifier. A double quote inside
    // is doubled, so "lead becomes three quotes, lead and a closing quote; no kind at all gives
    // the same quoting. For BigQuery, a name with a backtick, a backslash or a line break gets no
    // identifier instead of an escaped one.
    const std::vector<Case> cases = {
        {"orders", "local_datafusion", "\"orders\""},
        {"sales.orders", "postgresql", "\"sales.orders\""},
        {"we\"ird", "postgresql", "\"we\"\"ird\""},
        {"\"lead", std::nullopt, "\"\"\"lead\""},
        {"ds.orders", "bigquery", "`ds.orders`"},
        {"bad`name", "bigquery", std::nullopt},
        {"bad\\name", "bigquery", std::nullopt},
        {"bad\nname", "bigquery", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(sketch_table_identifier(c.name, c.kind), c.identifier) << c.name;
}

}  // namespace
}  // namespace korvu
