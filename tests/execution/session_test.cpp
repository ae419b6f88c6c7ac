/*
 * Checks what installing an engine does to the shared session description, and how schema
 * signatures are computed. Most tests put a FakeEngine into a fresh AppState through
 * set_active_engine, then read a session snapshot: the epoch, the engine kind and the table data
 * taken from the schema. One test holds the schema read open on a second thread to show that the
 * engine slot stays reachable meanwhile. The signature tests work on bare SchemaInfo values,
 * normalising their types before hashing or checking them.
 */
#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "app/execution/active_engine.hpp"
#include "tests/execution/fixtures.hpp"

namespace korvu {
namespace {

using testing::FakeEngine;

TEST(InstallActiveEngine, EveryInstallationStartsANewEpochAndDescribesTheEngine) {
    auto app = AppState::create();
    auto engine = std::make_shared<FakeEngine>();
    engine->schema = testing::one_table_schema("sales", {"id", "amount"});
    set_active_engine(*app, engine);
    // Installing the same pointer again still counts, so the epoch goes 0, 1, 2 and is not tied to
    // a change of engine.
    set_active_engine(*app, engine);
    auto s = app->session->snapshot();
    EXPECT_EQ(s.epoch, 2u);
    EXPECT_EQ(s.engine_kind, "fake_kind");  // the schema had no kind of its own
    EXPECT_EQ(s.table_names, std::vector<std::string>{"sales"});
    // A SHA-256 digest is 32 bytes, hence 64 lowercase hex digits.
    EXPECT_EQ(s.schema_signature.size(), 64u);
    EXPECT_EQ(s.schema_signature.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_GT(s.updated_at_ms, 0);
}

// The engine part is copied, not held, while the engine reads: a slow schema
// read must not stop another caller from reaching the active engine.
TEST(InstallActiveEngine, TheEnginePartIsFreeWhileTheSchemaIsRead) {
    struct SlowSchema : FakeEngine {
        std::promise<void> reading;
        std::shared_future<void> go;
        Result<SchemaInfo> fetch_schema() override {
            // A promise can be set only once, so a second schema read on this engine would throw.
            reading.set_value();
            go.wait();
            return FakeEngine::fetch_schema();
        }
    };
    auto app = AppState::create();
    auto engine = std::make_shared<SlowSchema>();
    std::promise<void> release;
    engine->go = release.get_future().share();
    auto reading = engine->reading.get_future();
    std::thread installer([&] { set_active_engine(*app, engine); });
    // From here the installer is known to be inside fetch_schema, blocked on go, so the snapshot
    // below really overlaps the read.
    reading.wait();
    auto reached = std::async(std::launch::async, [&] { return app->engine->snapshot(); });
    // The result is stored rather than asserted here, because the installer must first be released
    // and joined; a joinable std::thread that is destroyed ends the process.
    const bool free = reached.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    release.set_value();
    installer.join();
    EXPECT_TRUE(free);
    EXPECT_EQ(reached.get(), engine);
}

TEST(InstallActiveEngine, SchemaKindWinsOverTheEngineName) {
    auto app = AppState::create();
    auto engine = std::make_shared<FakeEngine>();
    engine->schema = testing::one_table_schema("t", {"a"});
    engine->schema.engine_kind = "own_kind";
    set_active_engine(*app, engine);
    EXPECT_EQ(app->session->snapshot().engine_kind, "own_kind");
}

TEST(InstallActiveEngine, FailedSchemaReadKeepsKindAndClearsTheRest) {
    auto app = AppState::create();
    auto good = std::make_shared<FakeEngine>();
    good->schema = testing::one_table_schema("t", {"a"});
    // A successful install first leaves a signature and a table name behind, so the empty values
    // below prove clearing rather than defaults.
    set_active_engine(*app, good);
    auto bad = std::make_shared<FakeEngine>();
    bad->schema_fails = true;
    set_active_engine(*app, bad);
    auto s = app->session->snapshot();
    EXPECT_EQ(s.epoch, 2u);
    EXPECT_EQ(s.engine_kind, "fake_kind");
    EXPECT_EQ(s.schema_signature, "");
    EXPECT_TRUE(s.table_names.empty());
    EXPECT_EQ(app->engine->snapshot(), bad);  // the engine stays installed
}

TEST(InstallActiveEngine, EmptySlotStillRaisesTheEpochAndClearsTheDescription) {
    auto app = AppState::create();
    auto engine = std::make_shared<FakeEngine>();
    engine->schema = testing::one_table_schema("t", {"a"});
    set_active_engine(*app, engine);
    set_active_engine(*app, nullptr);
    auto s = app->session->snapshot();
    EXPECT_EQ(s.epoch, 2u);
    // Unlike after a failed schema read, no engine is left to name a kind, so the kind goes too.
    EXPECT_FALSE(s.engine_kind);
    EXPECT_EQ(s.schema_signature, "");
    EXPECT_TRUE(s.table_names.empty());
}

TEST(InstallActiveEngine, EpochSaturatesAtTheLargestValue) {
    auto app = AppState::create();
    // One more increment would wrap the unsigned counter to 0, making the newest epoch look older
    // than all before it.
    app->session->lock()->epoch = std::numeric_limits<std::uint64_t>::max();
    install_active_engine(*app);
    EXPECT_EQ(app->session->snapshot().epoch, std::numeric_limits<std::uint64_t>::max());
}

TEST(InstallActiveEngine, ActiveProfileIsLeftAsItWas) {
    auto app = AppState::create();
    {
        auto s = app->session->lock();
        s->active_profile_key = "p1";
        s->active_label = "Label";
    }
    install_active_engine(*app);
    auto s = app->session->snapshot();
    EXPECT_EQ(s.active_profile_key, "p1");
    EXPECT_EQ(s.active_label, "Label");
}

TEST(SchemaSignature, SameSchemaSameDigestAndAnyColumnChangesIt) {
    auto a = testing::one_table_schema("t", {"a", "b"});
    auto b = testing::one_table_schema("t", {"a", "b"});
    normalize_schema_types(a);
    normalize_schema_types(b);
    EXPECT_EQ(schema_signature(a), schema_signature(b));
    auto c = testing::one_table_schema("t", {"a", "b", "c"});
    normalize_schema_types(c);
    EXPECT_NE(schema_signature(a), schema_signature(c));
    // Copied after normalisation, so the nullable flag of column b is the only difference from a.
    auto d = a;
    d.tables[0].columns[1].nullable = false;
    EXPECT_NE(schema_signature(a), schema_signature(d));
    // The digest of a known text, to pin the algorithm.
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SchemaSignature, NormalisationFillsRawAndNormalisedTypes) {
    SchemaInfo s;
    s.tables.push_back({"t",
                        {ColumnInfo{"a", "timestamp", true, std::nullopt, std::nullopt},
                         ColumnInfo{"b", "Utf8", true, std::string("BIGINT"), std::string("stale")}}});
    // Column a has no raw type, so its declared type is copied there. Column b keeps its raw
    // BIGINT, and the normalised type is recomputed from it, replacing "stale" with "int".
    normalize_schema_types(s);
    EXPECT_EQ(s.tables[0].columns[0].raw_data_type, "timestamp");
    EXPECT_EQ(s.tables[0].columns[0].normalized_type, "datetime");
    EXPECT_EQ(s.tables[0].columns[1].raw_data_type, "BIGINT");
    EXPECT_EQ(s.tables[0].columns[1].normalized_type, "int");
}

}  // namespace
}  // namespace korvu
