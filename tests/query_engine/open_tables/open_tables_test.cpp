// Delta logs and Iceberg metadata and manifests, on disk and in an S3 bucket,
// from fixtures the tests write themselves (Parquet by DuckDB, Avro by libavro).
#include <gtest/gtest.h>

#include <avro.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "query_engine/open_tables/cloud.hpp"
#include "query_engine/open_tables/delta_log.hpp"
#include "query_engine/open_tables/iceberg.hpp"
#include "s3rver.hpp"
#include "tests/query_engine/fixtures.hpp"

namespace korvu {
namespace {

namespace fs = std::filesystem;
using namespace opentab;
using test::avro_bytes;
using test::TempDir;
using test::write_text;

// Live files come as an unordered set, whose iteration order is unspecified, so a direct
// comparison with an expected list could fail at random. Sorting a copy makes the comparison
// depend on content alone.
std::vector<std::string> sorted(const std::unordered_set<std::string>& files) {
    std::vector<std::string> out(files.begin(), files.end());
    std::sort(out.begin(), out.end());
    return out;
}

// libavro writes its own form of the schema into the header and drops
// "logicalType"; other writers keep it. This puts `schema` in its place.
std::string with_header_schema(const std::string& file, const std::string& schema) {
    // An Avro container file opens with four magic bytes, and the metadata map starts right after
    // them. Both the reading lambda and the copy loop advance this one cursor, so the order of the
    // reads below is the file's own layout.
    std::size_t at = 4;
    // Decodes an Avro long: seven bits per byte, lowest group first, with the high bit set while
    // more bytes follow. Bytes 0x80 0x01 give v = 128, which the zigzag step turns into 64.
    auto read_long = [&] {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const auto b = static_cast<unsigned char>(file[at++]);
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        // Zigzag keeps the sign in the lowest bit. For an odd v, `~(v & 1) + 1` is all ones and
        // flips the halved value: v = 3 becomes 1 with every bit inverted, that is -2. For an even
        // v the mask is zero.
        return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
    };
    // The inverse of `read_long`: 64 doubles to 128 and goes out as 0x80 0x01, while -1 maps to
    // the single byte 0x01.
    auto write_long = [](std::string& out, std::int64_t n) {
        std::uint64_t v = (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
        while (v >= 0x80) {
            out += static_cast<char>((v & 0x7F) | 0x80);
            v >>= 7;
        }
        out += static_cast<char>(v);
    };
    std::string out = file.substr(0, 4);
    const std::int64_t count = read_long();  // libavro writes one block with a positive count
    write_long(out, count);
    // Copies the metadata entries one by one in their original order. Keys and values are both
    // length-prefixed, so four steps per entry must run in this sequence or the cursor loses its
    // place.
    for (std::int64_t i = 0; i < count; ++i) {
        const auto klen = read_long();
        const std::string key = file.substr(at, static_cast<std::size_t>(klen));
        at += static_cast<std::size_t>(klen);
        const auto vlen = read_long();
        std::string value = file.substr(at, static_cast<std::size_t>(vlen));
        at += static_cast<std::size_t>(vlen);
        // Only the schema text is swapped. The length written below comes from the new value, so
        // the replacement may be longer or shorter than what it displaces.
        if (key == "avro.schema") value = schema;
        write_long(out, static_cast<std::int64_t>(key.size()));
        out += key;
        write_long(out, static_cast<std::int64_t>(value.size()));
        out += value;
    }
    // What follows the entries (the end of the map, the sync marker and the data blocks) is copied
    // byte for byte. The records are not encoded again, so the new schema must describe the same
    // binary form: an int annotated as a date still does.
    return out + file.substr(at);
}

// ---------------------------------------------------------------------------
// Delta on disk

class DeltaOnDisk : public testing::Test {
protected:
    // Creates the log directory on demand, so a test that needs the directory to be missing has to
    // make its checks before the first call. Some tests also write one name twice and count on the
    // later text replacing the earlier.
    void commit(const std::string& name, const std::string& text) {
        fs::create_directories(log_);
        write_text((log_ / name).string(), text);
    }
    // These three members are initialised in declaration order, each path built from the one
    // before it, so they can't be reordered. The directory object must also come first because the
    // paths point inside it.
    TempDir dir_;
    fs::path table_ = fs::path(dir_.path()) / "orders";
    fs::path log_ = table_ / "_delta_log";
};

TEST_F(DeltaOnDisk, ReplayDiffAndSnapshots) {
    // DuckDB writes the data file straight into the table directory, before any `commit` call
    // would have created it.
    fs::create_directories(table_);
    // The name on disk holds a real space, while the log entry below spells it `a%20b.parquet`.
    // The path check near the end of the test needs both spellings.
    test::duck_exec("COPY (SELECT 1 AS id) TO '" + (table_ / "a b.parquet").string() + "' (FORMAT parquet)");
    // Two metaData actions sit in one commit so that the schema check further down shows the later
    // one winning. This commitInfo has no readVersion, which is why snapshot 0 is expected to have
    // a null parent.
    commit("00000000000000000000.json",
           R"({"commitInfo":{"timestamp":1700000000000,"operation":"WRITE"}})"
           "\n"
           R"({"metaData":{"schemaString":"first"}})"
           "\n"
           R"({"metaData":{"schemaString":"{\"type\":\"struct\"}"}})"
           "\n"
           R"({"add":{"path":"a%20b.parquet","size":1}})"
           "\n");
    // Mixes blank lines, CRLF endings and a last line without a newline. The closing commitInfo
    // carries a fractional timestamp and a text readVersion; the snapshot is still expected to
    // show 1700000000500 and parent 0 from the first one, so unusable values must not displace
    // good ones.
    commit("00000000000000000001.json",
           "\r\n   \r\n"
           R"({"commitInfo":{"timestamp":1700000000500,"readVersion":0}})"
           "\r\n"
           R"({"remove":{"path":"a%20b.parquet"}})"
           "\r\n"
           R"({"add":{"path":"b.parquet"}})"
           "\r\n"
           R"({"commitInfo":{"timestamp":1.5,"readVersion":"x"}})");
    // Neither a checkpoint nor names that are not whole numbers are commits.
    commit("00000000000000000001.checkpoint.parquet", "PAR1");
    commit(".json", "{}");
    commit("x.json", "not json");
    commit("1.2.json", "not json");

    EXPECT_EQ(list_delta_log_versions(log_).value(), (std::vector<std::int64_t>{0, 1}));
    auto v0 = read_delta_log(table_, 0);
    // The streamed text is evaluated only when the assertion fails, so `error()` is not called on
    // a successful result. The same pattern recurs throughout these tests.
    ASSERT_TRUE(v0) << v0.error().chain_text();
    // Replay keeps the path as the log spells it, escapes included. Decoding is left to
    // `delta_data_file_path`, so a remove matches its add by the same raw text.
    EXPECT_EQ(sorted(v0->live_files), std::vector<std::string>{"a%20b.parquet"});
    EXPECT_EQ(v0->schema_string, "{\"type\":\"struct\"}");
    auto v1 = read_delta_log(table_, 1);
    ASSERT_TRUE(v1);
    EXPECT_EQ(sorted(v1->live_files), std::vector<std::string>{"b.parquet"});

    // A leading plus is accepted as part of the number, yet the answer echoes the id exactly as
    // the caller wrote it: "+1", not "1".
    auto diff = diff_delta_snapshots(table_, "0", "+1");
    ASSERT_TRUE(diff) << diff.error().chain_text();
    EXPECT_EQ(to_json_text(diff->to_json()),
              R"({"from_snapshot_id":"0","to_snapshot_id":"+1","added_files":["b.parquet"],"removed_files":["a%20b.parquet"]})");
    auto same = diff_delta_snapshots(table_, "1", "1");
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->added_files.empty() && same->removed_files.empty());

    auto snaps = list_delta_snapshots(table_);
    ASSERT_TRUE(snaps) << snaps.error().chain_text();
    EXPECT_EQ(to_json_text(Json{(*snaps)[0].to_json(), (*snaps)[1].to_json()}),
              R"([{"snapshot_id":"0","committed_at_ms":1700000000000,"parent_snapshot_id":null},)"
              R"({"snapshot_id":"1","committed_at_ms":1700000000500,"parent_snapshot_id":"0"}])");
    EXPECT_EQ(latest_delta_version(table_).value(), 1);

    // The live path names the file DuckDB wrote, escapes decoded.
    auto file = delta_data_file_path(table_, *v0->live_files.begin());
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_TRUE(fs::exists(*file)) << file->string();

    struct Failure {
        Result<SnapshotDiff> got;
        std::string message;
    };
    // The second case pins the order of checks: version 2 does not exist either, but the error
    // concerns "abc", so both ids are parsed before any is looked up. The third shows that leading
    // whitespace is refused rather than trimmed, hence the double space in its message.
    const Failure failures[] = {
        {diff_delta_snapshots(table_, "0", "7"), "unknown delta version 7; known=[0, 1]"},
        {diff_delta_snapshots(table_, "2", "abc"), "to_snapshot_id must be int, got abc"},
        {diff_delta_snapshots(table_, " 1", "1"), "from_snapshot_id must be int, got  1"},
    };
    for (const auto& f : failures) {
        ASSERT_FALSE(f.got);
        EXPECT_EQ(f.got.error().message(), f.message);
    }
}

// The steps build on each other: no log directory, then an empty one, then oddly named commits,
// then a log without version 0, and finally a damaged version 0. Moving a step changes what the
// later ones see.
TEST_F(DeltaOnDisk, LogsThatCannotBeReplayed) {
    auto missing = read_delta_log(table_, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "missing _delta_log at " + log_.string());
    fs::create_directories(log_);
    EXPECT_EQ(read_delta_log(table_, 0).error().message(), "empty delta log");
    EXPECT_EQ(latest_delta_version(table_).error().message(), "no delta versions under " + log_.string());
    // An empty log is an error for replay and for the latest version, but simply an empty list for
    // snapshots.
    EXPECT_TRUE(list_delta_snapshots(table_).value().empty());

    // Only a short name: listed, but its padded file does not exist.
    commit("1.json", R"({"add":{"path":"x.parquet"}})");
    // Signed names count as whole numbers too, so the listing yields -1, 1 and 3 in ascending
    // numeric order.
    commit("+3.json", "{}");
    commit("-1.json", "{}");
    EXPECT_EQ(list_delta_log_versions(log_).value(), (std::vector<std::int64_t>{-1, 1, 3}));
    // Listing snapshots opens the zero-padded file of each version, and none exists at this point,
    // so the list is empty without an error. The latest version is taken from the names alone and
    // is still 3.
    EXPECT_TRUE(list_delta_snapshots(table_).value().empty());
    EXPECT_EQ(latest_delta_version(table_).value(), 3);
    // Early commits gone (only a checkpoint would know them): no replay from the middle.
    commit("00000000000000000003.json", R"({"add":{"path":"y.parquet"}})");
    auto late = read_delta_log(table_, 3);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), kMissingVersionZero);

    // The first line is valid and the second is not; one bad line fails the whole replay, and the
    // message names the file.
    commit("00000000000000000000.json", "{}\nnot json\n");
    auto bad = read_delta_log(table_, 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "json in " + (log_ / "00000000000000000000.json").string());
    // The byte 0xFF can't occur in valid UTF-8. The expected message starts with "read" instead of
    // "json in", so the text is rejected before JSON parsing begins.
    commit("00000000000000000000.json", std::string("{\"add\":{\"path\":\"\xff\"}}"));
    EXPECT_EQ(read_delta_log(table_, 0).error().message(), "read " + (log_ / "00000000000000000000.json").string());
}

TEST_F(DeltaOnDisk, DataFilePathsStayInTheTable) {
    fs::create_directories(table_ / "part=1");
    fs::create_directories(fs::path(dir_.path()) / "outside");
    // A link inside the table that leads out of it. The path `escape/x.parquet` looks harmless as
    // text, so refusing it takes resolving the link and not just scanning for dots.
    fs::create_symlink(fs::path(dir_.path()) / "outside", table_ / "escape");
    struct Case {
        const char* log_path;
        const char* file;  //!< relative to the table; nullptr when refused
    };
    // A leading slash is taken relative to the table. In `100%.parquet` the percent sign is not
    // followed by two hex digits and stays literal. `%2e%2e` turns into `..` only after decoding,
    // so the containment check has to hold for the decoded path. Schemes, climbing paths and an
    // encoded NUL are refused.
    const Case cases[] = {
        {"/part-0.parquet", "part-0.parquet"},
        {"part=1/x%3D1.parquet", "part=1/x=1.parquet"},
        {"a%20b.parquet", "a b.parquet"},
        {"100%.parquet", "100%.parquet"},
        {"../orders2/x.parquet", nullptr},
        {"%2e%2e/x.parquet", nullptr},
        {"part=1/../../x.parquet", nullptr},
        {"s3://bucket/x.parquet", nullptr},
        {"file:/etc/passwd", nullptr},
        {"escape/x.parquet", nullptr},
        {"a%00b.parquet", nullptr},
    };
    for (const auto& c : cases) {
        auto got = delta_data_file_path(table_, c.log_path);
        if (c.file) {
            ASSERT_TRUE(got) << c.log_path << ": " << got.error().message();
            EXPECT_EQ(*got, table_ / c.file) << c.log_path;
        } else {
            EXPECT_FALSE(got) << c.log_path << " -> " << got->string();
        }
    }
}

// ---------------------------------------------------------------------------
// Iceberg

TEST(IcebergMetadata, SnapshotsAndDiffs) {
    // The timestamps are deliberately out of order (300, 100, 200) to tell file order from time
    // order. Snapshot 11 omits its parent and 13 gives an explicit null.
    const char* three = R"({"format-version":2,"snapshots":[
        {"snapshot-id":11,"timestamp-ms":300,"manifest-list":"s3://b/m11.avro"},
        {"snapshot-id":12,"parent-snapshot-id":11,"timestamp-ms":100,"summary":{"operation":"append"}},
        {"snapshot-id":13,"parent-snapshot-id":null,"timestamp-ms":200}]})";
    auto snaps = parse_iceberg_metadata(three);
    ASSERT_TRUE(snaps) << snaps.error().chain_text();
    ASSERT_EQ(snaps->size(), 3u);
    EXPECT_EQ((*snaps)[0].snapshot_id, "11");
    EXPECT_EQ((*snaps)[1].parent_snapshot_id, "11");
    EXPECT_EQ((*snaps)[1].committed_at_ms, 100) << "file order, not time order";
    EXPECT_FALSE((*snaps)[2].parent_snapshot_id);
    EXPECT_EQ(parse_iceberg_snapshot_entries(three).value()[0].manifest_list, "s3://b/m11.avro");

    struct Diff {
        const char* from;
        const char* to;
        const char* added;
        const char* removed;
    };
    // Entries name a snapshot's position in the metadata, not data files: from 11 at position 0 to
    // 13 at position 2 adds index 2 and removes index 0. Comparing 12 with itself still reports
    // index 1 on both sides, unlike the Delta diff, which is empty then.
    const Diff diffs[] = {{"11", "13", "metadata_diff_index:2", "metadata_diff_index:0"},
                          {"13", "11", "metadata_diff_index:0", "metadata_diff_index:2"},
                          {"12", "12", "metadata_diff_index:1", "metadata_diff_index:1"}};
    for (const auto& d : diffs) {
        auto got = diff_iceberg_snapshots(*snaps, d.from, d.to);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->added_files, std::vector<std::string>{d.added});
        EXPECT_EQ(got->removed_files, std::vector<std::string>{d.removed});
    }
    // Ids are matched as text, so "011" is not 11 even though the numbers are equal.
    EXPECT_EQ(diff_iceberg_snapshots(*snaps, "011", "11").error().message(), "unknown from snapshot 011");
    EXPECT_EQ(diff_iceberg_snapshots(*snaps, "11", "14").error().message(), "unknown to snapshot 14");

    // An absent, null or empty snapshot list all mean no snapshots, not an error. With both ids
    // unknown, the "from" id is reported first.
    for (const char* empty : {"{}", R"({"snapshots":null})", R"({"snapshots":[]})"}) {
        auto none = parse_iceberg_metadata(empty);
        ASSERT_TRUE(none) << empty;
        EXPECT_TRUE(none->empty());
        EXPECT_EQ(diff_iceberg_snapshots(*none, "1", "1").error().message(), "unknown from snapshot 1");
    }
    struct Bad {
        const char* text;
        const char* message;
    };
    // A repeated key is rejected at either level, and an id must be a JSON integer, not a string
    // or fraction. In the fifth case the first snapshot lacks an id, but the bad type in the
    // second decides the message: the whole document is decoded before missing ids are checked.
    const Bad bad[] = {
        {R"({"snapshots":[{"timestamp-ms":1}]})", "iceberg snapshot missing snapshot_id"},
        {R"({"snapshots":[{"snapshot-id":1,"snapshot-id":2}]})", "parse iceberg metadata json"},
        {R"({"snapshots":[],"snapshots":[]})", "parse iceberg metadata json"},
        {R"({"snapshots":[{"snapshot-id":"1"}]})", "parse iceberg metadata json"},
        {R"({"snapshots":[{"timestamp-ms":1},{"snapshot-id":1.5}]})", "parse iceberg metadata json"},
        {R"([1])", "parse iceberg metadata json"},
        {"{", "parse iceberg metadata json"},
    };
    for (const auto& b : bad) EXPECT_EQ(parse_iceberg_metadata(b.text).error().message(), b.message) << b.text;
}

// Leaves out `content` and `existing_data_files_count` on purpose, so the test can see what a
// reader answers for fields the writer never declared.
const std::string kManifestListSchema = R"({"type":"record","name":"manifest_file","fields":[
    {"name":"manifest_path","type":"string"},
    {"name":"added_snapshot_id","type":["null","long"]},
    {"name":"added_data_files_count","type":["null","int"]},
    {"name":"partition_spec_id","type":"int"}]})";

TEST(IcebergManifests, ManifestListFieldsAndDefaults) {
    auto entries = read_iceberg_manifest_list(avro_bytes(
        kManifestListSchema,
        {{{"manifest_path", "s3://b/m1.avro"}, {"added_snapshot_id", 42}, {"added_data_files_count", 3}, {"partition_spec_id", 0}},
         {{"manifest_path", "s3://b/m2.avro"}, {"added_snapshot_id", nullptr}, {"added_data_files_count", nullptr}, {"partition_spec_id", 1}}}));
    ASSERT_TRUE(entries) << entries.error().chain_text();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].manifest_path, "s3://b/m1.avro");
    EXPECT_EQ((*entries)[0].added_snapshot_id, 42);
    EXPECT_EQ((*entries)[0].added_data_files_count, 3);
    EXPECT_EQ((*entries)[0].content, 0) << "no content field reads as data";
    // A null stored in the record and a field absent from the schema (the next check) both read as
    // no value.
    EXPECT_FALSE((*entries)[1].added_snapshot_id);
    EXPECT_FALSE((*entries)[1].existing_data_files_count);
    EXPECT_EQ((*entries)[1].partition_spec_id, 1);

    auto garbage = read_iceberg_manifest_list("not avro at all");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().message(), "open manifest-list avro reader");
    // This file opens as valid Avro, so the failure comes later, at the first record, and the
    // message counts records from zero.
    auto no_path = read_iceberg_manifest_list(avro_bytes(R"({"type":"record","name":"m","fields":[{"name":"content","type":"int"}]})",
                                                         {{{"content", 0}}}));
    EXPECT_EQ(no_path.error().message(), "manifest-list record #0: missing manifest_path");
}

TEST(IcebergManifests, ManifestEntriesAndTheirFaults) {
    // The types differ from the flat schema below: a long status, a path stored as bytes and an
    // int record count. The reader is expected to convert each of them when the value fits.
    const std::string nested = R"({"type":"record","name":"manifest_entry","fields":[
        {"name":"status","type":"long"},
        {"name":"data_file","type":{"type":"record","name":"data_file","fields":[
            {"name":"content","type":"int"},
            {"name":"file_path","type":"bytes"},
            {"name":"file_format","type":"string"},
            {"name":"record_count","type":"int"},
            {"name":"file_size_in_bytes","type":"long"}]}}]})";
    auto good = read_iceberg_manifest(avro_bytes(
        nested, {{{"status", 1},
                  {"data_file", {{"content", 0}, {"file_path", "s3://b/d1.parquet"}, {"file_format", "PARQUET"},
                                 {"record_count", 7}, {"file_size_in_bytes", 4096}}}}}));
    ASSERT_TRUE(good) << good.error().chain_text();
    ASSERT_EQ(good->size(), 1u);
    EXPECT_EQ((*good)[0].file_path, "s3://b/d1.parquet");
    EXPECT_EQ((*good)[0].file_format, "PARQUET");
    EXPECT_EQ((*good)[0].record_count, 7) << "an int count is widened";
    EXPECT_EQ((*good)[0].status, 1);

    // Here the file fields sit beside `status` with no `data_file` record around them, and the
    // reader must accept this shape as well. The nullable format lets a case below store a null.
    const std::string flat = R"({"type":"record","name":"flat","fields":[
        {"name":"status","type":"int"},
        {"name":"file_path","type":"string"},
        {"name":"file_format","type":["null","string"]},
        {"name":"record_count","type":"long"},
        {"name":"file_size_in_bytes","type":"long"}]})";
    auto row = [](Json format) {
        return Json{{"status", 0}, {"file_path", "d.parquet"}, {"file_format", format}, {"record_count", 1},
                    {"file_size_in_bytes", 2}};
    };
    auto flat_ok = read_iceberg_manifest(avro_bytes(flat, {row("PARQUET")}));
    ASSERT_TRUE(flat_ok) << flat_ok.error().chain_text();
    EXPECT_EQ((*flat_ok)[0].file_path, "d.parquet");

    // The bytes are held in a `std::string` because Avro data may contain zero bytes, at which a C
    // string would end.
    struct Case {
        std::string bytes;
        std::string message;
    };
    // 3000000000 exceeds the 32-bit maximum of 2147483647. In the flat case two good rows precede
    // the null, and the call still fails as a whole. The date case needs `with_header_schema`,
    // since libavro would drop the annotation; its schema has no other fields, yet the complaint
    // is about `status`, so that type is checked before missing fields.
    const Case cases[] = {
        {avro_bytes(nested, {{{"status", 3000000000LL},
                              {"data_file", {{"content", 0}, {"file_path", "p"}, {"file_format", "f"}, {"record_count", 1},
                                             {"file_size_in_bytes", 1}}}}}),
         "field status: long 3000000000 does not fit i32"},
        {avro_bytes(nested, {{{"status", 1},
                              {"data_file", {{"content", 0}, {"file_path", "\xff\xfe"}, {"file_format", "f"},
                                             {"record_count", 1}, {"file_size_in_bytes", 1}}}}}),
         "field file_path: invalid utf-8 in bytes"},
        {avro_bytes(flat, {row("a"), row("b"), row(nullptr)}), "field file_format: expected string, got null"},
        {avro_bytes(R"({"type":"record","name":"x","fields":[{"name":"status","type":"int"},{"name":"file_path","type":"string"}]})",
                    {{{"status", 0}, {"file_path", "p"}}, {{"status", 0}, {"file_path", "p"}}}),
         "manifest record #0: missing file_format"},
        {with_header_schema(
             avro_bytes(R"({"type":"record","name":"x","fields":[{"name":"status","type":"int"}]})", {{{"status", 5}}}),
             R"({"type":"record","name":"x","fields":[{"name":"status","type":{"type":"int","logicalType":"date"}}]})"),
         "field status: expected int, got date"},
        {avro_bytes(R"({"type":"record","name":"x","fields":[{"name":"status","type":"int"},{"name":"data_file","type":"string"}]})",
                    {{{"status", 0}, {"data_file", "p"}}}),
         "data_file: expected record, got string"},
    };
    for (const auto& c : cases) {
        auto got = read_iceberg_manifest(c.bytes);
        ASSERT_FALSE(got) << c.message;
        EXPECT_EQ(got.error().message(), c.message);
    }
}

// ---------------------------------------------------------------------------
// The same logs in a bucket

class OpenTablesInS3 : public testing::Test {
protected:
    // One server serves the whole suite, so objects written by one test stay visible to the next.
    // The tests therefore keep to separate key prefixes. The bucket name must match the one
    // `store` asks for.
    static void SetUpTestSuite() { server = new fakes::S3rver({"lake"}); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    std::shared_ptr<objstore::ObjectStore> store() {
        return objstore::make_s3_store({"lake", "us-east-1", "S3RVER", "S3RVER", server->endpoint()}).value();
    }
    static fakes::S3rver* server;
};
// A static data member that is not inline needs this definition outside the class to link.
fakes::S3rver* OpenTablesInS3::server = nullptr;

TEST_F(OpenTablesInS3, DeltaSnapshotsAndReplay) {
    auto s = store();
    const std::string log = "sales/orders/_delta_log/";
    ASSERT_TRUE(s->put(log + "00000000000000000000.json",
                       R"({"commitInfo":{"timestamp":10}})" "\n" R"({"add":{"path":"a.parquet"}})" "\n"));
    ASSERT_TRUE(s->put(log + "00000000000000000001.json",
                       R"({"commitInfo":{"timestamp":20,"readVersion":0}})" "\r\n" R"({"remove":{"path":"a.parquet"}})"
                       "\r\n" R"({"add":{"path":"b.parquet"}})"));
    ASSERT_TRUE(s->put(log + "00000000000000000001.checkpoint.parquet", "PAR1"));
    ASSERT_TRUE(s->put(log + "_last_checkpoint", "{}"));
    ASSERT_TRUE(s->put(log + "deeper/00000000000000000002.json", R"({"add":{"path":"c.parquet"}})"));

    // The listing reaches every key under the prefix and looks at the last name only, so the
    // commit in `deeper/` adds version 2.
    auto versions = list_delta_log_cloud(*s, delta_log_prefix("sales/orders"));
    ASSERT_TRUE(versions) << versions.error().display();
    EXPECT_EQ(*versions, (std::vector<std::int64_t>{0, 1, 2}));
    // The deeper commit counts by its name, but its padded key is not where the log keeps it.
    auto snaps = list_delta_snapshots_cloud("s3://lake/sales/orders", *s);
    ASSERT_FALSE(snaps);
    EXPECT_TRUE(snaps.error().display().starts_with("object_store: 2: head sales/orders/_delta_log/00000000000000000002.json"))
        << snaps.error().display();
    // Replaying version 1 succeeds although version 2 can't be read at its padded key: only
    // commits up to the requested version are fetched.
    auto replay = read_delta_version_cloud(*s, delta_log_prefix("sales/orders"), *versions, 1);
    ASSERT_TRUE(replay) << replay.error().display();
    EXPECT_EQ(sorted(replay->live_files), std::vector<std::string>{"b.parquet"});
    auto unknown = read_delta_version_cloud(*s, delta_log_prefix("sales/orders"), *versions, 9);
    EXPECT_EQ(unknown.error().display(), "parse: unknown delta version 9; known=[0, 1, 2]");
    // Object 0 does exist in the bucket, but the list passed in lacks it. The replay goes by the
    // caller's list and does not look again.
    auto no_zero = read_delta_version_cloud(*s, delta_log_prefix("sales/orders"), {1, 2}, 1);
    EXPECT_EQ(no_zero.error().display(), "parse: " + std::string(kMissingVersionZero));

    // A fractional timestamp costs the snapshot its commit time, not its place in the list.
    ASSERT_TRUE(s->put("t2/_delta_log/00000000000000000000.json", R"({"commitInfo":{"timestamp":10.5}})"));
    auto t2 = list_delta_snapshots_cloud("s3://lake/t2", *s);
    ASSERT_TRUE(t2) << t2.error().display();
    EXPECT_FALSE((*t2)[0].committed_at_ms);
    // A prefix without objects yields an empty list, the same answer an empty log directory gives
    // on disk.
    EXPECT_TRUE(list_delta_snapshots_cloud("s3://lake/nothing-here", *s).value().empty());
    EXPECT_EQ(list_delta_snapshots_cloud("http://lake/t2", *s).error().kind, OpenTableError::Kind::invalid_uri);
    ASSERT_TRUE(s->put("t3/_delta_log/00000000000000000000.json", "{}\nnope"));
    EXPECT_TRUE(list_delta_snapshots_cloud("s3://lake/t3", *s).error().display().starts_with("parse: delta json 0: "));
}

TEST_F(OpenTablesInS3, ObjectCapAndIcebergMetadata) {
    auto s = store();
    ASSERT_TRUE(s->put("exact.bin", std::string(16, 'x')));
    // The cap is inclusive: 16 bytes pass with a limit of 16 and fail with 15.
    EXPECT_EQ(read_object_bytes(*s, "exact.bin", 16).value().size(), 16u);
    EXPECT_EQ(read_object_bytes(*s, "exact.bin", 15).error().message(), "object exact.bin too large (16 bytes); max 15");
    // A missing object already fails at the head request, so the size limit plays no part.
    EXPECT_EQ(read_object_bytes(*s, "absent.bin", 15).error().message(), "head absent.bin");

    ASSERT_TRUE(s->put("ice/metadata/v2.metadata.json", R"({"snapshots":[{"snapshot-id":5,"timestamp-ms":9}]})"));
    auto snaps = read_iceberg_metadata_cloud("s3://lake/ice/metadata/v2.metadata.json", *s);
    ASSERT_TRUE(snaps) << snaps.error().display();
    EXPECT_EQ((*snaps)[0].snapshot_id, "5");
    // The message of the local parser comes through unchanged behind a "parse: " prefix.
    ASSERT_TRUE(s->put("ice/metadata/v3.metadata.json", R"({"snapshots":[{}]})"));
    EXPECT_EQ(read_iceberg_metadata_cloud("s3://lake/ice/metadata/v3.metadata.json", *s).error().display(),
              "parse: iceberg snapshot missing snapshot_id");
    // As on disk, invalid UTF-8 is caught before the JSON parser sees the text, and the error says
    // so.
    ASSERT_TRUE(s->put("ice/metadata/bad.metadata.json", "\xff"));
    EXPECT_TRUE(read_iceberg_metadata_cloud("s3://lake/ice/metadata/bad.metadata.json", *s)
                    .error().display().starts_with("parse: metadata utf-8: "));
    EXPECT_EQ(read_iceberg_metadata_cloud("s3://lake/ice/none.json", *s).error().display(),
              "object_store: head ice/none.json");
}

}  // namespace
}  // namespace korvu
