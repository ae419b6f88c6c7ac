// Published Delta and Iceberg assets through the dispatcher and the agent
// tools: snapshots, diffs and bounded reads on disk, on s3rver and on the GCS
// fake. The tables are written by the tests (Parquet by DuckDB, Avro by
// libavro); a proxy in front of the GCS fake fails requests on demand to show
// the single retry.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/agent_tools/tool_frame.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/platform/credential_store.hpp"
#include "gcs_fake.hpp"
#include "loopback_server.hpp"
#include "query_engine/object_store/store.hpp"
#include "s3rver.hpp"
#include "tests/lakehouse/tables.hpp"
#include "tests/query_engine/fixtures.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

namespace fs = std::filesystem;
using lakehouse_test::file_bytes;
using lakehouse_test::kOrdersSnapshots;
using lakehouse_test::write_orders_table;
using lakehouse_test::commit;

// Quotes a value for the SQL that the fixture builds by joining text: no value becomes NULL, and a
// quote inside is doubled, so `it's` gives `'it''s'`.
std::string sql_text(const std::optional<std::string>& v) {
    if (!v) return "NULL";
    std::string out = "'";
    for (char c : *v) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

//! Every file under `dir`, keyed by its path relative to `dir`.
std::vector<std::pair<std::string, std::string>> files_under(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    // The iterator's order is unspecified, so callers may use the result as a set of objects to
    // upload but must not rely on which comes first.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.emplace_back(fs::relative(e.path(), dir).string(), file_bytes(e.path()));
    return out;
}

// Takes the i-th cell of each row as text. String cells come without JSON quotes and others as
// their JSON form, so "a" gives a and 42 gives 42.
std::vector<std::string> column(const Json& result, std::size_t i) {
    std::vector<std::string> out;
    for (const auto& row : result["rows"]) out.push_back(row[i].is_string() ? row[i].get<std::string>() : row[i].dump());
    return out;
}

// Rows go straight into the tables by SQL, which lets a test store blanks, odd formats or missing
// pointers exactly as written. The commands then run through the dispatcher and the tools through
// `tool`, both on the same database and credential store.
class PublishedAssets : public testsupport::CommandFixture {
protected:
    // Builds a dispatcher of its own because its context has to carry `credentials_`. That member
    // has an initializer in the class, so it exists before this body runs.
    PublishedAssets() {
        auto t = std::make_shared<CommandTable>();
        register_all_commands(*t);
        Context ctx;
        ctx.app = app_;
        ctx.credentials = credentials_;
        dispatcher_ = std::make_unique<Dispatcher>(t, ctx, runtime_);
    }
    void SetUp() override {
        open_kb();
        // The rows written by `asset` name dataset 'd', so it is put in place before a test
        // starts.
        exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('d', 'd', 'gold', 's')");
    }
    // Leaving out the format or pointer stores NULL, which is a different case from an empty text.
    void asset(const std::string& id, const std::string& sink, std::optional<std::string> format,
               std::optional<std::string> pointer = std::nullopt) {
        exec("INSERT INTO published_assets (asset_id, dataset_id, name, sink_uri, table_format, metadata_pointer) VALUES (" +
             sql_text(id) + ", 'd', 'n', " + sql_text(sink) + ", " + sql_text(format) + ", " + sql_text(pointer) + ")");
    }
    void default_profile(const Json& options, std::optional<std::string> credentials_ref = std::nullopt) {
        // Clearing the table first lets a test call this again to swap profiles, and leaves a
        // single row marked as default.
        exec("DELETE FROM sink_profiles");
        exec("INSERT INTO sink_profiles (profile_id, name, is_default, landing_prefix, curated_prefix, credentials_ref, "
             "options_json) VALUES ('p', 'p', 1, 'l', 'c', " +
             sql_text(credentials_ref) + ", " + sql_text(options.dump()) + ")");
    }
    // The secret is filed under the active workspace of the open database, so this works only
    // after `open_kb`. A failed ASSERT here ends this helper, not the calling test.
    void keyring(const std::string& ref, const Json& secret) {
        ASSERT_TRUE(save_connection_secret(*credentials_, get_active_workspace_id(*kb_).value(), ref, secret.dump()));
    }
    Json list(const std::string& id) { return value("list_open_table_snapshots_published_asset", {{"assetId", id}}); }
    Json diff(const std::string& id, const std::string& from, const std::string& to) {
        return value("diff_open_table_snapshots_published_asset",
                     {{"assetId", id}, {"fromSnapshotId", from}, {"toSnapshotId", to}});
    }
    // A null snapshot or limit leaves its key out of the request altogether, so the defaults of
    // the command are what gets tested. An empty text is still sent.
    Json peek_args(const std::string& id, Json snapshot, Json limit) {
        Json args = {{"assetId", id}};
        if (!snapshot.is_null()) args["snapshotId"] = snapshot;
        if (!limit.is_null()) args["rowLimit"] = limit;
        return args;
    }
    Json peek(const std::string& id, Json snapshot = nullptr, Json limit = nullptr) {
        return value("peek_open_table_published_asset", peek_args(id, snapshot, limit));
    }
    // Sends the same arguments as `peek`, but expects the command to fail and returns its message.
    std::string peek_error(const std::string& id, Json snapshot = nullptr, Json limit = nullptr) {
        return error("peek_open_table_published_asset", peek_args(id, snapshot, limit));
    }
    // Goes past the dispatcher to the agent tools directly. Their inputs use snake_case keys such
    // as `asset_id`, where the commands take `assetId`.
    Result<tools::ToolOutput> tool(const std::string& name, Json input) {
        tools::ToolCall call{name, "run", "{}", std::move(input), AgentRunRow{}, false, kb_.get(), {app_, nullptr, credentials_}};
        return tools::dispatch_tool(call);
    }

    // One store shared by the dispatcher, `keyring` and `tool`: a secret saved by a test is
    // visible on both paths.
    std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
    test::TempDir files_;
};

// ---------------------------------------------------------------------------
// On disk

TEST_F(PublishedAssets, LocalDeltaListsDiffsAndReadsUpToTheLimit) {
    const fs::path table = fs::path(files_.path()) / "orders";
    // The reads and diffs below rest on this history: version 0 holds a, version 1 a and b,
    // version 3 b and c, and version 4 adds z_bad. The files a, b and c have four rows each, and
    // z_bad cannot be read.
    write_orders_table(table);
    // A Delta log wins over the format and pointer the row claims.
    asset("orders", " file://" + table.string() + " ", "iceberg", "/nowhere/v1.metadata.json");

    EXPECT_EQ(list("orders"), kOrdersSnapshots);
    // The ids are trimmed before use and come back trimmed. From {a, b} to {b, c, z_bad}, b is on
    // both sides and drops out. That z_bad is listed without an error shows that a diff does not
    // need to read the data files.
    EXPECT_EQ(diff("orders", " 1 ", "4\t"),
              Json::parse(R"({"from_snapshot_id":"1","to_snapshot_id":"4","added_files":["c.parquet","z_bad.parquet"],"removed_files":["a.parquet"]})"));
    EXPECT_EQ(diff("orders", "4", "4")["added_files"], Json::array());

    struct Read {
        Json snapshot;
        Json limit;
        std::vector<std::string> src;
    };
    // The limit decides how many files are opened. For the newest version a limit of 8 is met
    // exactly by b and c, four rows each, so z_bad stays closed. No id, an empty id and `latest`
    // mean the newest version, `+1` parses as 1, and a limit of 0 still returns one row.
    const std::vector<Read> reads = {
        {"0", nullptr, {"a", "a", "a", "a"}},
        {"+1", 5, {"a", "a", "a", "a", "b"}},
        {"3", nullptr, {"b", "b", "b", "b", "c", "c", "c", "c"}},
        // The newest version holds z_bad, but the first two files cover the limit.
        {nullptr, 6, {"b", "b", "b", "b", "c", "c"}},
        {"latest", 8, {"b", "b", "b", "b", "c", "c", "c", "c"}},
        {"", 0, {"b"}},
    };
    for (const auto& r : reads) {
        auto got = peek("orders", r.snapshot, r.limit);
        // The `src` value names the file a row came from, so this column proves which files were
        // read and in what order.
        EXPECT_EQ(column(got, 1), r.src) << r.snapshot.dump() << " " << r.limit.dump();
        EXPECT_EQ(got["columns"], Json({"id", "src"}));
        EXPECT_EQ(got["row_count"], r.src.size());
    }
    struct Failure {
        Json snapshot;
        Json limit;
        std::string error;
    };
    // A limit of 9 is one more than b and c hold together, so the read goes on to z_bad and fails.
    // `Latest` shows that the keyword is case-sensitive. -1 does parse as a number and is refused
    // only because no such version is known.
    const std::vector<Failure> failures = {
        {nullptr, 9, "read parquet " + (table / "z_bad.parquet").string()},
        {"Latest", nullptr, "snapshot_id must be a delta version integer, got Latest"},
        {"-1", nullptr, "unknown delta version -1; known=[0, 1, 2, 3, 4]"},
    };
    for (const auto& f : failures) EXPECT_EQ(peek_error("orders", f.snapshot, f.limit), f.error) << f.snapshot.dump();
    // The diff has its own wording for an id that is not a number, naming the side at fault.
    EXPECT_EQ(error("diff_open_table_snapshots_published_asset", {{"assetId", "orders"}, {"fromSnapshotId", "x"}, {"toSnapshotId", "1"}}),
              "from_snapshot_id must be int, got x");
}

TEST_F(PublishedAssets, LocalReadsRefuseWhatTheyCannotRead) {
    const fs::path dir = fs::path(files_.path());
    // Two files whose columns come in another order cannot be merged.
    fs::create_directories(dir / "mixed" / "_delta_log");
    // Same column names and types, but a has id first and b has src first. The merge compares the
    // order as well, so reading both files fails.
    test::duck_exec("COPY (SELECT 1 AS id, 'x' AS src) TO '" + (dir / "mixed" / "a.parquet").string() + "' (FORMAT parquet)");
    test::duck_exec("COPY (SELECT 'y' AS src, 2 AS id) TO '" + (dir / "mixed" / "b.parquet").string() + "' (FORMAT parquet)");
    // The log names gone.parquet, which is never written. In the last check of this test the
    // single row of a.parquet meets the limit of 1, so the differing columns of b.parquet raise no
    // error there.
    test::write_text((dir / "mixed" / "_delta_log" / "00000000000000000000.json").string(),
                     commit(0, {"a.parquet", "b.parquet", "gone.parquet"}, {}));
    // Several assets below share this directory, which has no `_delta_log`, so the format and
    // pointer in the row decide how each is treated.
    fs::create_directories(dir / "empty");
    // Snapshot 8 has no timestamp and snapshot 7 no parent. A field that is absent must come out
    // as null, not as zero or an error.
    test::write_text((dir / "ice.metadata.json").string(),
                     R"({"snapshots":[{"snapshot-id":7,"timestamp-ms":5},{"snapshot-id":8,"parent-snapshot-id":7}]})");
    test::duck_exec("COPY (SELECT 42 AS answer) TO '" + (dir / "ice.parquet").string() + "' (FORMAT parquet)");

    asset("mixed", (dir / "mixed").string(), std::nullopt);
    asset("nothing", (dir / "empty").string(), "parquet");
    // The format is matched without regard to case: `Delta` takes the Delta path, and the diff
    // then complains about the missing log.
    asset("delta_named", (dir / "empty").string(), "Delta");
    asset("ice", (dir / "empty").string(), "iceberg", "file://" + (dir / "ice.metadata.json").string());
    asset("ice_parquet", "file://" + (dir / "ice.parquet").string(), "iceberg");
    asset("upper", "S3://lake/t", std::nullopt);

    // Listing an asset without any table log answers with an empty list, while the diff and the
    // read of the same asset are errors.
    EXPECT_EQ(list("nothing"), Json::array());
    EXPECT_EQ(list("ice")[1], Json::parse(R"({"snapshot_id":"8","committed_at_ms":null,"parent_snapshot_id":"7"})"));
    // For Iceberg the diff names positions in the metadata's `snapshots` array rather than data
    // files. Snapshot 8 is at index 1 and 7 at index 0, so going from 8 to 7 adds index 0 and
    // removes index 1.
    EXPECT_EQ(diff("ice", "8", "7"),
              Json::parse(R"({"from_snapshot_id":"8","to_snapshot_id":"7","added_files":["metadata_diff_index:0"],"removed_files":["metadata_diff_index:1"]})"));
    // With a sink that is itself a Parquet file there is one state to read, so the snapshot id is
    // accepted whatever it says.
    EXPECT_EQ(peek("ice_parquet", "anything")["rows"], Json::parse("[[42]]"));

    const std::string unsupported =
        "Unsupported asset for time_travel (expected Delta directory, Iceberg+Parquet, or cloud table)";
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // Asset ids are looked up exactly as given, in contrast to snapshot ids: a blank before or
    // after `mixed` makes it unknown, and the blank is kept in the message.
    const std::vector<Case> cases = {
        {"peek_open_table_published_asset", {{"assetId", "mixed"}},
         R"(delta merge requires matching schemas; expected ["id", "src"] got ["src", "id"])"},
        {"peek_open_table_published_asset", {{"assetId", "nothing"}}, unsupported},
        {"peek_open_table_published_asset", {{"assetId", "upper"}}, unsupported},
        {"peek_open_table_published_asset", {{"assetId", "ice"}},
         "Local Iceberg time travel requires sink_uri to a materialized Parquet file for this build"},
        {"peek_open_table_published_asset", {{"assetId", " mixed"}}, "Unknown asset_id  mixed"},
        {"list_open_table_snapshots_published_asset", {{"assetId", "mixed "}}, "Unknown asset_id mixed "},
        {"diff_open_table_snapshots_published_asset", {{"assetId", "nothing"}, {"fromSnapshotId", "0"}, {"toSnapshotId", "0"}},
         "Cannot diff snapshots: not a recognized Delta/Iceberg asset"},
        {"diff_open_table_snapshots_published_asset", {{"assetId", "delta_named"}, {"fromSnapshotId", "0"}, {"toSnapshotId", "0"}},
         "missing _delta_log at " + (dir / "empty" / "_delta_log").string()},
        {"diff_open_table_snapshots_published_asset", {{"assetId", "ice"}, {"fromSnapshotId", "7"}, {"toSnapshotId", "9"}},
         "unknown to snapshot 9"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
    // A data file that is gone from disk is left out of the read.
    EXPECT_EQ(peek("mixed", nullptr, 1)["rows"], Json::parse(R"([[1,"x"]])"));
}

TEST_F(PublishedAssets, AgentToolsReadTheSameAssets) {
    const fs::path table = fs::path(files_.path()) / "orders";
    write_orders_table(table);
    asset("orders", table.string(), "delta");

    auto listed = tool("snapshot.list", {{"asset_id", "orders"}});
    ASSERT_TRUE(listed) << listed.error().message();
    // The full answer travels as JSON text in `output_json`, while the envelope carries a summary
    // with counts only.
    EXPECT_EQ(Json::parse(listed->output_json), kOrdersSnapshots);
    EXPECT_EQ(listed->envelope["summary"], Json({{"snapshot_count", 5}}));

    auto diffed = tool("snapshot.diff", {{"asset_id", "orders"}, {"from_snapshot_id", "0"}, {"to_snapshot_id", "3"}});
    ASSERT_TRUE(diffed) << diffed.error().message();
    // Version 0 holds a and version 3 holds b and c, hence two files added and one removed in the
    // summary below.
    EXPECT_EQ(Json::parse(diffed->output_json)["diff"]["added_files"], Json({"b.parquet", "c.parquet"}));
    EXPECT_EQ(diffed->envelope["summary"], Json::parse(R"({"added":2,"removed":1})"));

    // Version 1 has eight rows in a and b, so the count of 6 is the limit at work and not the size
    // of the table.
    auto read = tool("time_travel", {{"asset_id", "orders"}, {"snapshot_id", "1"}, {"row_limit", 6}});
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(Json::parse(read->output_json)["result"]["row_count"], 6);
    EXPECT_EQ(read->envelope["summary"], Json::parse(R"({"row_count":6,"columns":2})"));

    struct Failure {
        const char* tool;
        Json input;
        std::string error;
    };
    // A limit of -3 ends at z_bad, so it is not raised to one row: it asks for more than the eight
    // rows that b and c provide.
    const std::vector<Failure> failures = {
        // Unlike the command, the tool passes the ids on untrimmed.
        {"snapshot.diff", {{"asset_id", "orders"}, {"from_snapshot_id", " 1"}, {"to_snapshot_id", "2"}},
         "from_snapshot_id must be int, got  1"},
        {"time_travel", {{"asset_id", "orders"}, {"row_limit", -3}}, "read parquet " + (table / "z_bad.parquet").string()},
        {"time_travel", {{"snapshot_id", "1"}}, "time_travel requires asset_id"},
        {"snapshot.list", {{"asset_id", "none"}}, "Unknown asset_id none"},
    };
    for (const auto& f : failures) {
        auto got = tool(f.tool, f.input);
        // Has to stop the test here, since the next line takes the error of a result that must
        // have failed.
        ASSERT_FALSE(got) << f.tool;
        EXPECT_EQ(got.error().message(), f.error) << f.tool;
    }
}

// ---------------------------------------------------------------------------
// In a bucket

const std::string kManifestListSchema = R"({"type":"record","name":"manifest_file","fields":[
    {"name":"manifest_path","type":"string"},
    {"name":"added_snapshot_id","type":["null","long"]},
    {"name":"partition_spec_id","type":"int"},
    {"name":"content","type":"int"}]})";
// Holds just the fields these tests fill. `manifest_entry` has to supply every one of them, so a
// field added here must be added there too.
const std::string kManifestSchema = R"({"type":"record","name":"manifest_entry","fields":[
    {"name":"status","type":"int"},
    {"name":"data_file","type":{"type":"record","name":"data_file","fields":[
        {"name":"content","type":"int"},
        {"name":"file_path","type":"string"},
        {"name":"file_format","type":"string"},
        {"name":"record_count","type":"long"},
        {"name":"file_size_in_bytes","type":"long"}]}}]})";

// Status 1 marks an added file and 2 a deleted one; content 0 is data and 1 a delete file. The
// record count matters, because a bounded read stops by it. The size is set to 1 instead of the
// file's real length, so a reader that came to depend on it would need true sizes here.
Json manifest_entry(int status, int content, const std::string& path, const std::string& format, std::int64_t records) {
    return {{"status", status},
            {"data_file", {{"content", content}, {"file_path", path}, {"file_format", format}, {"record_count", records},
                           {"file_size_in_bytes", 1}}}};
}

// An Iceberg table under `root` (scheme and bucket): snapshot 101 reads d1 through m1; 102 adds m2 (behind a delete
// manifest; a deleted entry and a delete file in it are skipped); 103 puts
// m1 before a manifest that does not exist, which a read covered by m1's
// record count never reaches.
void write_iceberg_table(const std::string& root, const std::function<void(const std::string&, const std::string&)>& put) {
    // Keys handed to `put` are relative to the bucket, while the paths written inside the Avro and
    // JSON files are full URIs built from `root`. The two must stay in step. The local directory
    // is needed only until the bytes have been handed over.
    test::TempDir local;
    const char* names[] = {"d1", "d2"};
    // Each file gets ids 0 to 3 and its own name in `src`, so the rows of a read tell which data
    // file they came from.
    for (int i = 0; i < 2; ++i) {
        const std::string p = local.file(std::string(names[i]) + ".parquet");
        test::duck_exec("COPY (SELECT range AS id, '" + std::string(names[i]) + "' AS src FROM range(4)) TO '" + p +
                        "' (FORMAT parquet)");
        put("ice/data/" + std::string(names[i]) + ".parquet", file_bytes(p));
    }
    // The format is lower case here and upper case in m2, and both must be accepted. The count of
    // 4 equals the real rows of d1; a wrong number would change where limited reads stop.
    put("ice/metadata/m1.avro",
        test::avro_bytes(kManifestSchema, {manifest_entry(1, 0, root + "/ice/data/d1.parquet", "parquet", 4)}));
    // Neither gone.parquet nor deletes.parquet is ever uploaded. A reader that failed to skip the
    // deleted entry or the delete file would try to fetch a missing object, so reading 102
    // succeeds only if both are passed over.
    put("ice/metadata/m2.avro",
        test::avro_bytes(kManifestSchema, {manifest_entry(2, 0, root + "/ice/data/gone.parquet", "PARQUET", 4),
                                           manifest_entry(1, 1, root + "/ice/data/deletes.parquet", "PARQUET", 1),
                                           manifest_entry(1, 0, root + "/ice/data/d2.parquet", "PARQUET", 4)}));
    // The object x.orc does not exist either. The expected error is about the format, so the
    // format is checked before the file is fetched.
    put("ice/metadata/orc.avro",
        test::avro_bytes(kManifestSchema, {manifest_entry(1, 0, root + "/ice/data/x.orc", "ORC", 4)}));
    // Content 0 marks a manifest of data files and 1 a manifest of deletes. The null
    // `added_snapshot_id` uses the null branch of the schema's union.
    auto list_entry = [](const std::string& path, int content) {
        return Json{{"manifest_path", path}, {"added_snapshot_id", nullptr}, {"partition_spec_id", 0}, {"content", content}};
    };
    put("ice/metadata/ml1.avro", test::avro_bytes(kManifestListSchema, {list_entry(root + "/ice/metadata/m1.avro", 0)}));
    // The delete manifest stands first and is never written, so it has to be skipped by its
    // content value before anything tries to open it.
    put("ice/metadata/ml2.avro",
        test::avro_bytes(kManifestListSchema, {list_entry(root + "/ice/metadata/missing-delete.avro", 1),
                                               list_entry(root + "/ice/metadata/m1.avro", 0),
                                               list_entry(root + "/ice/metadata/m2.avro", 0)}));
    // The order carries the test. Four rows are covered by m1 alone; a fifth leads to the ORC
    // manifest and its format error, which comes before the missing manifest is reached.
    put("ice/metadata/ml3.avro",
        test::avro_bytes(kManifestListSchema, {list_entry(root + "/ice/metadata/m1.avro", 0),
                                               list_entry(root + "/ice/metadata/orc.avro", 0),
                                               list_entry(root + "/ice/metadata/missing.avro", 0)}));
    // A manifest list pointing into another bucket of the same store kind.
    const std::string other = root.substr(0, root.find("://") + 3) + "other";
    put("ice/metadata/ml4.avro", test::avro_bytes(kManifestListSchema, {list_entry(other + "/m1.avro", 0)}));
    // An absent parent or manifest list is left out of the JSON instead of being written as null,
    // which gives 101 no parent and 105 no list.
    auto snapshot = [&](int id, std::optional<int> parent, int ms, std::optional<std::string> list) {
        Json out = {{"snapshot-id", id}};
        if (parent) out["parent-snapshot-id"] = *parent;
        out["timestamp-ms"] = ms;
        if (list) out["manifest-list"] = root + "/ice/metadata/" + *list;
        return out;
    };
    // The array order matters as much as the ids. Snapshot 103 stands last, at index 4, behind 104
    // and 105, so the newest snapshot cannot be found by the highest id. The diffs report these
    // positions, with 101 at index 0.
    put("ice/metadata/v3.metadata.json",
        Json{{"format-version", 2},
             {"snapshots", {snapshot(101, std::nullopt, 1000, "ml1.avro"), snapshot(102, 101, 2000, "ml2.avro"),
                            snapshot(104, 102, 2500, "ml4.avro"), snapshot(105, 104, 2600, std::nullopt),
                            snapshot(103, 102, 3000, "ml3.avro")}}}
            .dump());
}

// The tests share one server, so objects written by one are still there for the next. Each
// therefore works under its own key prefix, and `sales/none` and `t` must stay empty for the
// checks that rely on them.
class PublishedAssetsInS3 : public PublishedAssets {
protected:
    // The bucket `other` really exists, so the refusal of snapshot 104 cannot be put down to a
    // missing bucket.
    static void SetUpTestSuite() { server_ = new fakes::S3rver({"lake", "other"}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Opens a store with the server's keys directly, without the profile or keyring, so test data
    // can be written before either is set up.
    std::shared_ptr<objstore::ObjectStore> bucket(const std::string& name = "lake") {
        return objstore::make_s3_store({name, "us-east-1", "S3RVER", "S3RVER", server_->endpoint()}).value();
    }
    void put(const std::string& key, const std::string& body, const std::string& name = "lake") {
        ASSERT_TRUE(bucket(name)->put(key, body)) << key;
    }
    //! Keys in the keyring entry, the rest in the profile: both halves are needed.
    void s3_profile() {
        // The reference `lake-keys` ties the two halves together and must equal the name used for
        // the keyring entry. Both halves nest their values under `lakehouse.s3`, where they are
        // combined.
        default_profile({{"lakehouse", {{"s3", {{"region", "us-east-1"}, {"endpoint", server_->endpoint()}}}}}}, "lake-keys");
        keyring("lake-keys", {{"lakehouse", {{"s3", {{"access_key_id", "S3RVER"}, {"secret_access_key", "S3RVER"}}}}}});
    }
    void write_iceberg() {
        write_iceberg_table("s3://lake", [&](const std::string& key, const std::string& body) { put(key, body); });
    }
    static fakes::S3rver* server_;
};
// A static member that is not inline needs this definition outside the class. It stays null until
// the suite's set-up runs.
fakes::S3rver* PublishedAssetsInS3::server_ = nullptr;

TEST_F(PublishedAssetsInS3, DeltaListsDiffsAndReadsWithTheSinkProfilesKeys) {
    test::TempDir local;
    write_orders_table(fs::path(local.path()) / "orders");
    // Copies the local table object by object, keeping the relative paths, so the `_delta_log`
    // folder ends up directly below `sales/orders`.
    for (const auto& [key, body] : files_under(fs::path(local.path()) / "orders")) put("sales/orders/" + key, body);
    s3_profile();
    asset("orders", "  s3://lake/sales/orders ", "delta");
    // The row claims Parquet, but a Delta log lies under the location, so listing and diff still
    // treat it as Delta.
    asset("parquet_fallback", "s3://lake/sales/orders", "parquet");
    asset("no_log", "s3://lake/sales/none", "parquet");

    EXPECT_EQ(list("orders"), kOrdersSnapshots);
    EXPECT_EQ(list("parquet_fallback"), kOrdersSnapshots);
    // No log below the prefix means an empty list and no error, as for a local directory.
    EXPECT_EQ(list("no_log"), Json::array());
    // Ids are trimmed but not rewritten: ` 1` comes back as `1`, while `+4` is understood as
    // version 4 and returned with its sign.
    EXPECT_EQ(diff("parquet_fallback", " 1", "+4"),
              Json::parse(R"({"from_snapshot_id":"1","to_snapshot_id":"+4","added_files":["c.parquet","z_bad.parquet"],"removed_files":["a.parquet"]})"));
    // Version 1 gives four rows from a and, to reach five, one from b.
    EXPECT_EQ(column(peek("orders", "+1", 5), 1), (std::vector<std::string>{"a", "a", "a", "a", "b"}));
    // The newest version's z_bad is never fetched while b and c cover the limit.
    EXPECT_EQ(column(peek("orders", nullptr, 8), 1), (std::vector<std::string>{"b", "b", "b", "b", "c", "c", "c", "c"}));

    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // The messages are close to those for a local table but carry a category such as `cloud_parse`
    // in front. An id that is no number is worded differently by the diff and by the read.
    const std::vector<Case> cases = {
        {"peek_open_table_published_asset", {{"assetId", "orders"}, {"snapshotId", "9"}},
         "cloud_parse: unknown delta version 9; known=[0, 1, 2, 3, 4]"},
        {"peek_open_table_published_asset", {{"assetId", "orders"}, {"snapshotId", "Latest"}},
         "cloud_parse: snapshot_id must be a delta version integer, got Latest"},
        {"peek_open_table_published_asset", {{"assetId", "no_log"}},
         "cloud_unsupported: Unsupported open-table format for cloud peek: parquet (expected delta, iceberg+parquet "
         "uri, or parquet object uri)"},
        {"diff_open_table_snapshots_published_asset", {{"assetId", "orders"}, {"fromSnapshotId", "abc"}, {"toSnapshotId", "1"}},
         "cloud_parse: from_snapshot_id abc"},
        {"diff_open_table_snapshots_published_asset", {{"assetId", "orders"}, {"fromSnapshotId", "1"}, {"toSnapshotId", "7"}},
         "cloud_parse: unknown delta version 7; known=[0, 1, 2, 3, 4]"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.args.dump();
    // Past b and c the read reaches z_bad, whose failure is an object-store one.
    const std::string bad = peek_error("orders", nullptr, 9);
    // Only the two ends of the message are fixed; the text between them comes from the failed read
    // itself. The ending names the operation and says that the retry was used up.
    EXPECT_TRUE(bad.starts_with("cloud_object_store: ")) << bad;
    EXPECT_TRUE(bad.ends_with(" (op=read_delta_snapshot_limited_cloud, retried_once_after_transient_failure)")) << bad;

    // A single Parquet object is read whatever the snapshot.
    put("single/one.parquet", file_bytes(fs::path(local.path()) / "orders" / "b.parquet"));
    // Although the row says Iceberg and has no pointer, the location ends in .parquet, and that is
    // enough to read the object directly.
    asset("single", "s3://lake/single/one.parquet", "iceberg");
    // The file has four rows, so two shows that the limit applies to single objects as well.
    EXPECT_EQ(peek("single", "whatever", 2)["row_count"], 2);
}

TEST_F(PublishedAssetsInS3, IcebergReadsFollowManifestsAndStopAtTheLimit) {
    write_iceberg();
    s3_profile();
    const std::string pointer = " s3://lake/ice/metadata/v3.metadata.json ";
    // Upper-case format and blanks around the pointer are both put up with.
    asset("ice", "s3://lake/ice", "ICEBERG", pointer);
    asset("ice_by_pointer", "s3://lake/ice", std::nullopt, "s3://lake/ice/metadata/v3.METADATA.JSON");
    // Object keys are case-sensitive, so the upper-case name needs an object of its own. Copying
    // the same bytes lets the listing be compared with that of `ice`.
    put("ice/metadata/v3.METADATA.JSON", bucket()->get("ice/metadata/v3.metadata.json", 1 << 20).value());

    const Json snaps = list("ice");
    // Ends the test if the size is wrong, before an element is taken by index.
    ASSERT_EQ(snaps.size(), 5u) << snaps.dump();
    EXPECT_EQ(snaps[1], Json::parse(R"({"snapshot_id":"102","committed_at_ms":2000,"parent_snapshot_id":"101"})"));
    // The ids are matched to positions in the array: 103 is the fifth entry, index 4, and 101 the
    // first, index 0.
    EXPECT_EQ(diff("ice", "101", "103"),
              Json::parse(R"({"from_snapshot_id":"101","to_snapshot_id":"103","added_files":["metadata_diff_index:4"],"removed_files":["metadata_diff_index:0"]})"));
    EXPECT_EQ(error("diff_open_table_snapshots_published_asset",
                    {{"assetId", "ice"}, {"fromSnapshotId", "101"}, {"toSnapshotId", "9"}}),
              "cloud_parse: unknown to snapshot 9");
    // Without a format, a pointer ending in .json (any case) makes the listing Iceberg.
    EXPECT_EQ(list("ice_by_pointer"), snaps);

    struct Read {
        Json snapshot;
        Json limit;
        std::vector<std::string> src;
    };
    // Snapshot 102 lists m1 before m2, so rows of d1 precede those of d2. With a limit of 3 the
    // read ends inside d1.
    const std::vector<Read> reads = {
        {"101", nullptr, {"d1", "d1", "d1", "d1"}},
        {"102", nullptr, {"d1", "d1", "d1", "d1", "d2", "d2", "d2", "d2"}},
        {"102", 3, {"d1", "d1", "d1"}},
        // Newest in list order (103, not 105): m1's records cover 4 rows, so
        // neither the ORC manifest nor the missing one is read.
        {nullptr, 4, {"d1", "d1", "d1", "d1"}},
    };
    for (const auto& r : reads)
        EXPECT_EQ(column(peek("ice", r.snapshot, r.limit), 1), r.src) << r.snapshot.dump() << " " << r.limit.dump();

    struct Failure {
        Json snapshot;
        Json limit;
        std::string error;
    };
    // Each step of the path has its own failure: no such snapshot, a snapshot without a manifest
    // list, a format that cannot be read, and a manifest in another bucket. A limit of 5 exceeds
    // the four records of m1 by one and so brings in the ORC manifest.
    const std::vector<Failure> failures = {
        {"105", nullptr, "cloud_parse: iceberg snapshot 105 has no manifest-list"},
        {"106", nullptr, "cloud_not_found: iceberg snapshot_id 106 not found"},
        {"latest", 5, "cloud_parse: unsupported_format: ORC (only PARQUET is supported for bounded cloud reads)"},
        {"104", nullptr, "cloud_invalid_uri: iceberg referenced bucket other but store bucket is lake"},
    };
    for (const auto& f : failures) EXPECT_EQ(peek_error("ice", f.snapshot, f.limit), f.error) << f.snapshot.dump();
}

TEST_F(PublishedAssetsInS3, CloudAssetsNeedTheDefaultSinkProfileAndACloudPointer) {
    // Nothing is stored under `t`, and nothing needs to be: every error in this test is about
    // configuration.
    asset("delta", "s3://lake/t", "delta");
    asset("ice", "s3://lake/t", "iceberg", "s3://lake/t/v1.metadata.json");
    asset("ice_file", "s3://lake/t", "iceberg", "file:///tmp/v1.metadata.json");
    asset("ice_none", "s3://lake/t", "iceberg");
    asset("gs", "gs://lake/t", "delta");
    const std::string no_profile =
        "cloud_config: No default sink profile configured (required for s3:// and gs:// published assets)";
    // The missing profile is reported even for `ice_file`, whose pointer is unusable too, so the
    // profile is checked before the pointer. The diff has a shorter text than the listing and the
    // read.
    for (const char* id : {"delta", "ice", "ice_file"}) {
        EXPECT_EQ(error("list_open_table_snapshots_published_asset", {{"assetId", id}}), no_profile) << id;
        EXPECT_EQ(peek_error(id), no_profile) << id;
        EXPECT_EQ(error("diff_open_table_snapshots_published_asset", {{"assetId", id}, {"fromSnapshotId", "0"}, {"toSnapshotId", "0"}}),
                  "cloud_config: No default sink profile configured")
            << id;
    }
    // Comes after the loop on purpose, since the checks above need a database without any profile.
    s3_profile();
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const Json ids = {{"fromSnapshotId", "0"}, {"toSnapshotId", "0"}};
    // Takes the first object by value and merges the second into that copy, so `ids` can be reused
    // for several cases.
    auto with = [](Json a, const Json& b) {
        a.update(b);
        return a;
    };
    const std::vector<Case> cases = {
        {"list_open_table_snapshots_published_asset", {{"assetId", "ice_file"}},
         "cloud_config: Iceberg cloud snapshots require metadata_pointer to use s3:// or gs:// (not file://)"},
        {"list_open_table_snapshots_published_asset", {{"assetId", "ice_none"}},
         "cloud_config: Iceberg cloud snapshots require metadata_pointer to the Iceberg v2 metadata JSON (s3:// or "
         "gs:// \u2026/vX.metadata.json)"},
        {"peek_open_table_published_asset", {{"assetId", "ice_file"}},
         "cloud_config: Iceberg metadata_pointer must use s3:// or gs:// (not file://)"},
        {"peek_open_table_published_asset", {{"assetId", "ice_none"}},
         "cloud_config: Iceberg cloud bounded reads require metadata_pointer to the v*.metadata.json (s3:// or gs://)"},
        {"diff_open_table_snapshots_published_asset", with({{"assetId", "ice_file"}}, ids),
         "cloud_config: Iceberg cloud diff requires metadata_pointer to use s3:// or gs://"},
        {"diff_open_table_snapshots_published_asset", with({{"assetId", "ice_none"}}, ids),
         "cloud_config: Iceberg diff requires metadata_pointer"},
        {"list_open_table_snapshots_published_asset", {{"assetId", "gs"}},
         "cloud_config: sink profile options_json must include lakehouse.gcs { service_account_input } for GCS "
         "published assets"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args.dump();

    // Without the keyring half the profile names no key.
    default_profile({{"lakehouse", {{"s3", {{"endpoint", server_->endpoint()}}}}}}, "absent-entry");
    // A reference to a keyring entry that does not exist is no error in itself. What is reported
    // is the first key found missing from the combined options.
    EXPECT_EQ(error("list_open_table_snapshots_published_asset", {{"assetId", "delta"}}),
              "cloud_config: lakehouse.s3.access_key_id missing");
}

// ---------------------------------------------------------------------------
// Cloud Storage behind a proxy that fails the next n requests with a 503.

class FailingProxy {
public:
    // Only GET is routed, so `requests` counts GETs alone. The handler holds `this`, so the proxy
    // must stay where it was built.
    explicit FailingProxy(std::string upstream) : upstream_(std::move(upstream)) {
        server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            // Counted before the decision to fail, so refused requests are included in the number.
            ++requests_;
            if (failures_left_ > 0) {
                --failures_left_;
                res.status = 503;
                res.set_content("slow down", "text/plain");
                return;
            }
            httplib::Client client(upstream_);
            httplib::Headers headers;
            // Of the request's headers only Authorization is passed on. If the fake came to look
            // at another one, it would have to be added here.
            if (req.has_header("Authorization")) headers.emplace("Authorization", req.get_header_value("Authorization"));
            // The target includes the query, so the parameters of a listing reach the fake
            // unchanged.
            auto answer = client.Get(req.target.c_str(), headers);
            if (!answer) {
                // An upstream that cannot be reached gives 502, distinct from the 503 produced on
                // demand.
                res.status = 502;
                return;
            }
            res.status = answer->status;
            res.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
        });
        // Started last, when the route is in place and can answer the first request.
        server_.start();
    }
    std::string url() const { return server_.base_url(); }
    // Replaces what is left of earlier failures instead of adding to it, and restarts the count.
    // `requests` thus means requests since the last call of this method.
    void fail_next(int n) {
        failures_left_ = n;
        requests_ = 0;
    }
    int requests() const { return requests_; }

private:
    std::string upstream_;
    // Atomic because the test thread sets and reads the counters while the handler changes them on
    // the server's side.
    std::atomic<int> failures_left_{0};
    std::atomic<int> requests_{0};
    // Declared last so that it is destroyed first: the handler uses the members above it.
    fakes::LoopbackServer server_;
};

TEST_F(PublishedAssets, CloudStorageDeltaAndIcebergReadsAreRetriedOnceAfterATransientFailure) {
    fakes::GcsFake fake("glake", 100);
    // Built after the fake and so destroyed before it, because it forwards to the fake's address.
    FailingProxy proxy(fake.api_url());
    testsupport::ScopedEnv api("KORVUDB_GCS_ENDPOINT", proxy.url());
    // The token endpoint points at the fake itself and not at the proxy, so fetching a token
    // neither uses up a planned failure nor adds to the request count.
    testsupport::ScopedEnv token("KORVUDB_GOOGLE_OAUTH_ENDPOINT", fake.token_url());
    test::TempDir local;
    write_orders_table(fs::path(local.path()) / "orders");
    for (const auto& [key, body] : files_under(fs::path(local.path()) / "orders")) fake.put("t/" + key, body);
    // The whole credential lies in the profile's options here, without a keyring reference.
    default_profile({{"lakehouse", {{"gcs", {{"service_account_input", fake.service_account_json()}, {"bucket", "glake"}}}}}});
    asset("delta", "gcs://glake/t", "delta");
    asset("fallback", "gs://glake/t", std::nullopt);

    write_iceberg_table("gs://glake", [&](const std::string& key, const std::string& body) { fake.put(key, body); });
    asset("ice", "gs://glake/ice", "iceberg", "gs://glake/ice/metadata/v3.metadata.json");

    // One failure: the second attempt answers as if nothing happened.
    proxy.fail_next(1);
    // The first request gets the 503, so a complete listing means that the operation was run
    // again. The call is set up anew before each command, as the failure is consumed by the first
    // one.
    EXPECT_EQ(list("delta"), kOrdersSnapshots);
    proxy.fail_next(1);
    EXPECT_EQ(column(peek("delta", "1", 5), 1), (std::vector<std::string>{"a", "a", "a", "a", "b"}));
    proxy.fail_next(1);
    EXPECT_EQ(diff("delta", "2", "3")["removed_files"], Json({"a.parquet"}));
    proxy.fail_next(1);
    EXPECT_EQ(list("ice").size(), 5u);
    // The newest Iceberg snapshot's first manifest covers 4 rows: the ORC and
    // missing manifests behind it are never fetched.
    proxy.fail_next(1);
    EXPECT_EQ(column(peek("ice", nullptr, 4), 1), (std::vector<std::string>{"d1", "d1", "d1", "d1"}));
    // No failure is planned from here to the bucket check: the previous one has been used up, so
    // these calls pass straight through.
    EXPECT_EQ(column(peek("ice", "102", nullptr), 1), (std::vector<std::string>{"d1", "d1", "d1", "d1", "d2", "d2", "d2", "d2"}));
    EXPECT_EQ(diff("ice", "103", "101")["added_files"], Json({"metadata_diff_index:0"}));
    // The bucket name comes from the store in use, so the same table reports glake here and lake
    // on S3.
    EXPECT_EQ(peek_error("ice", "104"), "cloud_invalid_uri: iceberg referenced bucket other but store bucket is glake");
    // The Iceberg diff reads its metadata once: a transient failure is not retried.
    proxy.fail_next(1);
    EXPECT_TRUE(error("diff_open_table_snapshots_published_asset",
                      {{"assetId", "ice"}, {"fromSnapshotId", "101"}, {"toSnapshotId", "102"}})
                    .starts_with("cloud_object_store: "));
    // One request in total: the 503 ended the diff without a second attempt.
    EXPECT_EQ(proxy.requests(), 1);

    // Every request failing: exactly two attempts, the second's text kept.
    struct Case {
        std::string command;
        Json args;
        std::string op;
    };
    // The operation name in the message tells the paths apart. Listing an asset without a format
    // has a name of its own, while reading it shares that of a declared Delta asset.
    const std::vector<Case> cases = {
        {"list_open_table_snapshots_published_asset", {{"assetId", "delta"}}, "list_delta_snapshots_uri"},
        {"list_open_table_snapshots_published_asset", {{"assetId", "fallback"}}, "list_delta_snapshots_uri_fallback"},
        {"diff_open_table_snapshots_published_asset", {{"assetId", "delta"}, {"fromSnapshotId", "0"}, {"toSnapshotId", "1"}},
         "diff_delta_snapshots_object_store"},
        {"peek_open_table_published_asset", {{"assetId", "fallback"}}, "read_delta_snapshot_limited_cloud"},
        {"list_open_table_snapshots_published_asset", {{"assetId", "ice"}}, "list_iceberg_snapshots_uri"},
        {"peek_open_table_published_asset", {{"assetId", "ice"}}, "read_iceberg_snapshot_limited_cloud"},
    };
    for (const auto& c : cases) {
        // Far more failures than two attempts can use, so none gets through. The call also clears
        // the count from the case before.
        proxy.fail_next(1000);
        const std::string text = error(c.command, c.args);
        EXPECT_TRUE(text.starts_with("cloud_object_store: ")) << text;
        EXPECT_TRUE(text.ends_with(" (op=" + c.op + ", retried_once_after_transient_failure)")) << text;
        // Two requests mean two attempts, as each attempt gives up at its first 503. More would
        // point to a further retry at a lower level.
        EXPECT_EQ(proxy.requests(), 2) << c.op;
    }
    // A failure that is not transient is answered at once, before any request.
    proxy.fail_next(1000);
    EXPECT_EQ(error("diff_open_table_snapshots_published_asset",
                    {{"assetId", "delta"}, {"fromSnapshotId", "1"}, {"toSnapshotId", "x"}}),
              "cloud_parse: to_snapshot_id x");
    // Zero shows that both ids are parsed before the bucket is touched.
    EXPECT_EQ(proxy.requests(), 0);
}

}  // namespace
}  // namespace korvu
