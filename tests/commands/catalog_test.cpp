// Catalog datasets, published assets and ingest registrations through the
// dispatcher, on a knowledge base in a private folder.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// 262144 is 256 * 1024, and the limit is inclusive: a payload of exactly this many bytes is
// stored, one of 262145 is refused.
constexpr std::size_t kLimit = 262144;

// Builds the whole refusal text, so tests compare it for equality. The label is the table and
// column in snake_case, such as catalog_datasets.tags_json, not the camelCase argument name. The
// limit is spelled out in the text, so a change to kLimit must be made there too.
std::string guard_message(const std::string& label, std::size_t bytes) {
    return "KB metadata contract violation: '" + label + "' payload is " + std::to_string(bytes) +
           " bytes (limit 262144 bytes)";
}

// A minimal record that an upsert accepts. Optional fields are left out on purpose, so tests can
// see which defaults are filled in, and refusal cases add one bad value to an otherwise good
// record.
Json dataset(const std::string& id, const std::string& layer = "bronze") {
    return {{"datasetId", id}, {"name", "Name " + id}, {"layer", layer}, {"sinkUri", "s3://b/" + id}};
}
// The dataset named here has to exist before the asset is upserted; otherwise the foreign key
// refuses the row.
Json asset(const std::string& id, const std::string& dataset_id) {
    return {{"assetId", id}, {"datasetId", dataset_id}, {"name", "A " + id}, {"sinkUri", "s3://b/a/" + id}};
}
// The mode, class and format form a valid combination, so a test that overrides one field knows
// which check it trips. Iceberg goes with object_store; a warehouse registration has to change the
// format to native as well.
Json registration(const std::string& id, const std::string& dataset_id) {
    return {{"registrationId", id}, {"datasetId", dataset_id}, {"sourceId", "src"},
            {"ingestMode", "full"}, {"storageClass", "object_store"}, {"tableFormat", "iceberg"}};
}

// Keeps the keys in iteration order. The expected lists are not alphabetical, so comparing with
// them pins the order of the reply's fields as well as their names, and relies on Json keeping
// insertion order.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// Tests go through value() when a command should succeed and error() when it should be refused.
// exec() and scalar() reach the tables directly, to arrange rows or to check what was really
// stored.
class CatalogCommands : public testsupport::CommandFixture {
protected:
    void SetUp() override { open_kb(); }
    Json upsert(const Json& d) { return value("upsert_catalog_dataset", {{"dataset", d}}); }
    // Collects into a set, so the order of the rows does not matter. The key is a parameter
    // because dataset replies use camelCase while published asset replies use snake_case.
    std::set<std::string> ids(const Json& list, const char* key = "datasetId") {
        std::set<std::string> out;
        for (const auto& r : list) out.insert(r[key].get<std::string>());
        return out;
    }
};

// Fills the table past the largest page: 1005 silver rows are more than the cap of 1000. Their
// times all fall in 2001, built from the counter (i = 125 gives 00:02:05), so a row written now
// sorts ahead of them.
TEST_F(CatalogCommands, ListClampsItsLimitAndMatchesTheZoneLoosely) {
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
         "INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, updated_at) "
         "SELECT 'bulk_' || i, 'n', 'silver', 's', printf('2001-01-01 00:%02d:%02d', i / 60 % 60, i % 60) FROM n");
    // Written through the command, so it gets a current update time; it is also the only bronze
    // row among the 1006.
    upsert(dataset("fresh", "bronze"));
    value("set_catalog_engine_binding", {{"datasetId", "fresh"}, {"engineTable", "orders"}});

    // A missing or null limit means 200, and numbers outside the range are pulled to 1 or 1000
    // instead of being refused. The layer is trimmed and compared without regard to case, so "
    // BRONZE " finds the single bronze row, while an empty or blank layer means no filter.
    struct Case { Json args; std::size_t rows; };
    for (const auto& c : std::vector<Case>{{Json::object(), 200},
                                           {{{"limit", 0}}, 1},
                                           {{{"limit", -5}}, 1},
                                           {{{"limit", 5000}}, 1000},
                                           {{{"limit", nullptr}}, 200},
                                           {{{"layer", " BRONZE "}}, 1},
                                           {{{"layer", ""}}, 200},
                                           {{{"layer", "   "}, {"limit", 3}}, 3}}) {
        EXPECT_EQ(value("list_catalog_datasets", c.args).size(), c.rows) << c.args.dump();
    }
    // Newest first, and the filtered list carries the binding as the whole list does.
    auto all = value("list_catalog_datasets", {{"limit", 1}});
    auto bronze = value("list_catalog_datasets", {{"layer", "Bronze"}});
    EXPECT_EQ(all[0]["datasetId"], "fresh");
    EXPECT_EQ(all[0]["engineTableBinding"], "orders");
    // Compares the whole object, so a field that only one of the two listings filled in would show
    // up here.
    EXPECT_EQ(bronze[0], all[0]);
    EXPECT_EQ(keys_of(bronze[0]),
              (std::vector<std::string>{"datasetId", "name", "layer", "sinkUri", "schemaHash", "version", "owner",
                                        "tagsJson", "createdAt", "updatedAt", "catalogUri", "warehouseUri",
                                        "lastSnapshotId", "openTableFormat", "engineTableBinding"}));
    // A fractional limit is refused, not rounded. Only the start of the message is matched, which
    // leaves the rest of its wording free.
    EXPECT_NE(error("list_catalog_datasets", {{"limit", 2.5}}).find("invalid args `limit`"), std::string::npos);
}

// Three upserts of the same id: a bare one to see the defaults, a full one, then a bare one again
// to see what is reset and what survives.
TEST_F(CatalogCommands, UpsertReplacesTheWholeRecord) {
    auto first = upsert(dataset("d1"));
    EXPECT_EQ(first["version"], 1);
    EXPECT_EQ(first["tagsJson"], "[]");
    EXPECT_TRUE(first["owner"].is_null());

    // The last two keys must have no effect: the binding is not settable through an upsert, and
    // the snake_case dataset_id is an extra key that does not make the call fail.
    Json full = dataset("d1");
    full.update({{"owner", "ann"}, {"version", 4}, {"tagsJson", R"(["pii"])"}, {"schemaHash", "h"},
                 {"catalogUri", "c"}, {"warehouseUri", "w"}, {"lastSnapshotId", "7"}, {"openTableFormat", "iceberg"},
                 {"engineTableBinding", "ignored"}, {"dataset_id", "ignored"}});
    auto second = upsert(full);
    EXPECT_EQ(second["owner"], "ann");
    EXPECT_EQ(second["version"], 4);
    EXPECT_TRUE(second["engineTableBinding"].is_null());

    value("set_catalog_engine_binding", {{"datasetId", "d1"}, {"engineTable", "t"}});
    // Both times are moved back to 2000, so a changed update time shows at once, without waiting
    // for the clock to tick.
    exec("UPDATE catalog_datasets SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
    // Left out is null or its default again, whatever was stored; the creation
    // time and the binding stay, the update time moves.
    Json bare = dataset("d1");
    // The owner is sent as an explicit null while the other optional fields are absent; both ways
    // have to end as null.
    bare["owner"] = nullptr;
    auto third = upsert(bare);
    EXPECT_TRUE(third["owner"].is_null());
    EXPECT_TRUE(third["schemaHash"].is_null());
    EXPECT_TRUE(third["openTableFormat"].is_null());
    EXPECT_EQ(third["version"], 1);
    EXPECT_EQ(third["tagsJson"], "[]");
    EXPECT_EQ(third["createdAt"], "2000-01-01 00:00:00");
    EXPECT_NE(third["updatedAt"], "2000-01-01 00:00:00");
    EXPECT_EQ(third["engineTableBinding"], "t");

    // Identifiers match exactly: a leading blank is another dataset.
    upsert(dataset(" d1"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM catalog_datasets"), 2);
}

TEST_F(CatalogCommands, UpsertRefusalsWriteNothing) {
    // The input is a function, so each large string is built only when its case runs. The lambdas
    // capture the helper below by reference and must not outlive this test.
    struct Case { std::function<Json()> input; std::string error; };
    // Takes the base by value and lays the extra fields over it, so the same key in extra wins.
    auto with = [](Json base, Json extra) {
        base.update(extra);
        return base;
    };
    // The second case breaks two rules at once and expects the version message, which fixes that
    // the version is checked before the sizes. The last case passes sink_uri and is told sinkUri
    // is missing: the snake_case spelling is not taken as an alias.
    const std::vector<Case> cases{
        {[&] { return with(dataset("x"), {{"version", 0}}); }, "catalog dataset version must be >= 1"},
        {[&] { return with(dataset("x"), {{"version", -3}, {"tagsJson", std::string(kLimit + 1, 't')}}); },
         "catalog dataset version must be >= 1"},
        {[&] { return with(dataset("x"), {{"tagsJson", std::string(kLimit + 1, 't')}}); },
         guard_message("catalog_datasets.tags_json", kLimit + 1)},
        {[&] { return with(dataset("x"), {{"catalogUri", std::string(kLimit + 1, 'c')}}); },
         guard_message("catalog_datasets.catalog_uri", kLimit + 1)},
        {[&] { return with(dataset("x"), {{"warehouseUri", std::string(kLimit + 1, 'w')}}); },
         guard_message("catalog_datasets.warehouse_uri", kLimit + 1)},
        {[&] { return with(dataset("x"), {{"lastSnapshotId", std::string(kLimit + 1, 's')}}); },
         guard_message("catalog_datasets.last_snapshot_id", kLimit + 1)},
        {[&] { return with(dataset("x"), {{"openTableFormat", std::string(kLimit + 1, 'f')}}); },
         guard_message("catalog_datasets.open_table_format", kLimit + 1)},
        {[&] { return Json{{"layer", "l"}, {"sinkUri", "s"}}; },
         "invalid args `dataset` for command `upsert_catalog_dataset`: missing field `datasetId`"},
        {[&] { return Json{{"datasetId", "x"}, {"name", "n"}, {"layer", "l"}, {"sink_uri", "s"}}; },
         "invalid args `dataset` for command `upsert_catalog_dataset`: missing field `sinkUri`"},
    };
    for (const auto& c : cases) EXPECT_EQ(error("upsert_catalog_dataset", {{"dataset", c.input()}}), c.error);
    // Must run before the accepted upserts below, since it proves that none of the refused ones
    // left a row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM catalog_datasets"), 0);

    // At the limit every guarded field is taken.
    Json at_limit = dataset("x");
    for (const char* key : {"tagsJson", "catalogUri", "warehouseUri", "lastSnapshotId", "openTableFormat"})
        at_limit[key] = std::string(kLimit, 'a');
    // The reply returns the full 262144 characters, so the value was not cut short. It is a run of
    // letters, which also shows that tagsJson is not required to parse as JSON.
    EXPECT_EQ(upsert(at_limit)["tagsJson"].get<std::string>().size(), kLimit);
    // The positional form holds all twelve fields.
    auto positional = upsert(Json::array({"p", "P", "gold", "s", nullptr, 2, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr}));
    // The 2 was the sixth element of the array, so reading it back as the version shows that
    // fields are taken by position.
    EXPECT_EQ(positional["version"], 2);
}

// Puts one row for the doomed dataset in each of four dependent tables, two through commands and
// two by plain SQL, plus an asset of another dataset that has to survive.
TEST_F(CatalogCommands, DeleteTakesEverythingHangingOffTheDataset) {
    upsert(dataset("gone"));
    upsert(dataset("kept"));
    value("upsert_published_asset", {{"asset", asset("a1", "gone")}});
    value("upsert_published_asset", {{"asset", asset("a2", "kept")}});
    value("upsert_ingest_registration", {{"registration", registration("r1", "gone")}});
    exec("INSERT INTO catalog_zone_promotions (promotion_id, dataset_id, from_zone, to_zone) "
         "VALUES ('p1', 'gone', 'bronze', 'silver')");
    exec("INSERT INTO column_lineage_events (event_id, dataset_id, column_name, edge_kind) "
         "VALUES ('e1', 'gone', 'c', 'derived')");

    // Deleting something that is not there answers false and is no error. The id is not trimmed,
    // so " gone" matches nothing, and the second delete of the same id answers false as well.
    EXPECT_EQ(value("delete_catalog_dataset", {{"datasetId", "nope"}}), Json(false));
    EXPECT_EQ(value("delete_catalog_dataset", {{"datasetId", " gone"}}), Json(false));
    EXPECT_EQ(value("delete_catalog_dataset", {{"datasetId", "gone"}}), Json(true));
    EXPECT_EQ(value("delete_catalog_dataset", {{"datasetId", "gone"}}), Json(false));
    for (const char* table : {"published_assets", "ingest_registrations", "catalog_zone_promotions",
                              "column_lineage_events"})
        EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table + " WHERE dataset_id = 'gone'"), 0) << table;
    EXPECT_EQ(ids(value("list_published_assets"), "asset_id"), (std::set<std::string>{"a2"}));
}

TEST_F(CatalogCommands, EngineBindingIsSetClearedOrRefused) {
    upsert(dataset("d"));
    // Reads the stored value afresh on each call. Taking element 0 is enough because this test has
    // a single dataset.
    auto binding = [&] { return value("list_catalog_datasets")[0]["engineTableBinding"]; };
    // An empty string is stored as an empty string and stays distinct from null, which clears the
    // binding. The last case is exactly at the size limit and is still accepted.
    struct Case { Json engine_table; Json stored; };
    for (const auto& c : std::vector<Case>{{"orders", "orders"}, {"", ""}, {nullptr, nullptr},
                                           {std::string(kLimit, 'b'), std::string(kLimit, 'b')}}) {
        Json args = {{"datasetId", "d"}, {"engineTable", c.engine_table}};
        EXPECT_TRUE(value("set_catalog_engine_binding", args).is_null());
        EXPECT_EQ(binding(), c.stored);
    }
    // Sets a value first, so that the next call, which leaves engineTable out, is seen to clear it
    // just as an explicit null does.
    value("set_catalog_engine_binding", {{"datasetId", "d"}, {"engineTable", "t"}});
    EXPECT_TRUE(value("set_catalog_engine_binding", {{"datasetId", "d"}}).is_null());
    EXPECT_TRUE(binding().is_null());

    EXPECT_EQ(error("set_catalog_engine_binding", {{"datasetId", "unknown"}, {"engineTable", "t"}}),
              "no catalog_datasets row with dataset_id = unknown");
    EXPECT_EQ(error("set_catalog_engine_binding", {{"datasetId", "d"}, {"engineTable", std::string(kLimit + 1, 'b')}}),
              guard_message("catalog_datasets.engine_table_binding", kLimit + 1));
    // Still null after the two refusals, so neither of them wrote its value.
    EXPECT_TRUE(binding().is_null());
}

TEST_F(CatalogCommands, PublishedAssetsAreReplacedWholeAndMayMove) {
    upsert(dataset("d1"));
    upsert(dataset("d2"));
    Json full = asset("a", "d1");
    // The partition spec is exactly at the limit here; one byte more is refused further down.
    full.update({{"tableFormat", "iceberg"}, {"version", 3}, {"partitionSpecJson", std::string(kLimit, 'p')}});
    auto first = value("upsert_published_asset", {{"asset", full}});
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"asset_id", "dataset_id", "name", "sink_uri", "schema_hash",
                                                        "version", "table_format", "metadata_pointer",
                                                        "partition_spec_json", "created_at", "updated_at"}));
    exec("UPDATE published_assets SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
    // The same asset id under another dataset updates the one row and moves it. Fields left out
    // fall back to null, or to 1 for the version, while the creation time is kept.
    auto moved = value("upsert_published_asset", {{"asset", asset("a", "d2")}});
    EXPECT_EQ(moved["dataset_id"], "d2");
    EXPECT_TRUE(moved["table_format"].is_null());
    EXPECT_TRUE(moved["partition_spec_json"].is_null());
    EXPECT_EQ(moved["version"], 1);
    EXPECT_EQ(moved["created_at"], "2000-01-01 00:00:00");
    EXPECT_NE(moved["updated_at"], "2000-01-01 00:00:00");

    value("upsert_published_asset", {{"asset", asset("b", "d1")}});
    EXPECT_EQ(ids(value("list_published_assets", {{"datasetId", "d2"}}), "asset_id"), (std::set<std::string>{"a"}));
    // An empty datasetId is a real filter that matches nothing, unlike the empty layer of the
    // dataset list, which switches filtering off.
    EXPECT_EQ(value("list_published_assets", {{"datasetId", ""}}), Json::array());
    // Two assets exist by now, so a single row shows that a limit of 0 is raised to 1.
    EXPECT_EQ(value("list_published_assets", {{"limit", 0}}).size(), 1u);
    EXPECT_EQ(value("list_published_assets", {{"limit", 2000}}).size(), 2u);

    Json too_long = asset("c", "d1");
    too_long["partitionSpecJson"] = std::string(kLimit + 1, 'p');
    Json bad_version = asset("c", "d1");
    bad_version["version"] = -1;
    EXPECT_EQ(error("upsert_published_asset", {{"asset", too_long}}),
              guard_message("published_assets.partition_spec_json", kLimit + 1));
    EXPECT_EQ(error("upsert_published_asset", {{"asset", bad_version}}), "published asset version must be >= 1");
    EXPECT_EQ(error("upsert_published_asset", {{"asset", asset("c", "no_such")}}), "FOREIGN KEY constraint failed");
    EXPECT_EQ(error("upsert_published_asset", {{"asset", {{"assetId", "c"}, {"name", "n"}}}}),
              "invalid args `asset` for command `upsert_published_asset`: missing field `datasetId`");
    // Asset c appears in every refused call above and in no accepted one, so a count of zero shows
    // that the refusals wrote nothing.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM published_assets WHERE asset_id = 'c'"), 0);
}

// The checks run in a fixed order and the first failure alone is answered.
TEST_F(CatalogCommands, IngestRegistrationChecksInOrder) {
    upsert(dataset("d"));
    // Several cases break more than one rule on purpose, and the message expected shows which
    // check comes first. With source, dataset and registration ids all blank, the source is
    // reported; with the last two blank, the dataset is.
    struct Case { Json overrides; std::string error; };
    for (const auto& c : std::vector<Case>{
             {{{"ingestMode", "stream"}, {"registrationId", " "}, {"sourceId", ""}},
              "ingest_mode must be one of: full, snapshot, incremental"},
             {{{"storageClass", "lake"}, {"registrationId", ""}}, "storage_class must be either object_store or warehouse"},
             {{{"storageClass", "warehouse"}, {"tableFormat", "iceberg"}}, "warehouse table_format must be native"},
             {{{"storageClass", "object_store"}, {"tableFormat", "native"}},
              "object_store table_format must be one of: iceberg, delta, raw"},
             {{{"sourceId", " "}, {"registrationId", ""}, {"datasetId", ""}}, "source_id cannot be empty"},
             {{{"datasetId", "\t"}, {"registrationId", ""}}, "dataset_id cannot be empty"},
             {{{"registrationId", "   "}}, "registration_id cannot be empty"},
             {{{"profileSummaryJson", std::string(kLimit + 1, 'j')}},
              guard_message("ingest_registrations.profile_summary_json", kLimit + 1)},
             {{{"datasetId", "no_such"}}, "FOREIGN KEY constraint failed"},
         }) {
        // Starts from a registration that would be accepted, so any failure comes from the
        // overrides alone.
        Json input = registration("r", "d");
        input.update(c.overrides);
        EXPECT_EQ(error("upsert_ingest_registration", {{"registration", input}}), c.error) << c.overrides.dump();
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ingest_registrations"), 0);
    EXPECT_EQ(error("upsert_ingest_registration", {{"registration", {{"registrationId", "r"}, {"datasetId", "d"}}}}),
              "invalid args `registration` for command `upsert_ingest_registration`: missing field `sourceId`");
}

TEST_F(CatalogCommands, IngestRegistrationNormalisesAndReplaces) {
    upsert(dataset("d"));
    // The leading blank in the id is deliberate. An id of blanks alone is refused, but one that
    // merely starts with a blank is stored as given and not trimmed.
    Json input = registration(" r", "d");
    input.update({{"ingestMode", " FULL "}, {"storageClass", "Object_Store"}, {"tableFormat", "ICEBERG"},
                  {"profileSummaryJson", std::string(kLimit, 's')}, {"samplePointer", "s3://b/sample"},
                  {"lastRefreshAt", "yesterday"}});
    auto first = value("upsert_ingest_registration", {{"registration", input}});
    EXPECT_EQ(first["registration_id"], " r");
    EXPECT_EQ(first["ingest_mode"], "full");
    EXPECT_EQ(first["storage_class"], "object_store");
    EXPECT_EQ(first["table_format"], "iceberg");
    // The refresh time is kept as the text that was sent; it need not look like a date.
    EXPECT_EQ(first["last_refresh_at"], "yesterday");
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"registration_id", "dataset_id", "source_id", "ingest_mode",
                                                        "storage_class", "table_format", "profile_summary_json",
                                                        "sample_pointer", "last_refresh_at", "created_at",
                                                        "updated_at"}));

    exec("UPDATE ingest_registrations SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
    // Uses the same id, blank included, so this replaces the first registration. Class and format
    // change together because a warehouse accepts only native.
    Json warehouse = registration(" r", "d");
    warehouse.update({{"storageClass", "WAREHOUSE"}, {"tableFormat", "Native"}, {"ingestMode", "Incremental"}});
    auto second = value("upsert_ingest_registration", {{"registration", warehouse}});
    // Fields left out do not keep their old values: the profile summary returns to an empty
    // object, the sample pointer to null, and the refresh time gets a newly filled-in string
    // instead of null.
    EXPECT_EQ(second["profile_summary_json"], "{}");
    EXPECT_TRUE(second["sample_pointer"].is_null());
    ASSERT_TRUE(second["last_refresh_at"].is_string());
    EXPECT_NE(second["last_refresh_at"], "yesterday");
    EXPECT_EQ(second["storage_class"], "warehouse");
    EXPECT_EQ(second["created_at"], "2000-01-01 00:00:00");
    EXPECT_NE(second["updated_at"], "2000-01-01 00:00:00");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ingest_registrations"), 1);

    // Removing the dataset takes along a registration that was created through the command and
    // then replaced.
    value("delete_catalog_dataset", {{"datasetId", "d"}});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ingest_registrations"), 0);
}

}  // namespace
}  // namespace korvu
