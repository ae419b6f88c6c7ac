#pragma once
// The governance commands through the dispatcher, with small helpers to seed
// rows the commands only read and to pin `created_at` for a defined order.
#include <string>
#include <vector>

#include "tests/support/command_fixture.hpp"

namespace korvu::governance_commands {

class GovernanceCommands : public testsupport::CommandFixture {
protected:
    std::string text(const std::string& sql) {
        auto conn = kb_->connection();
        auto t = (*conn)->query_optional<std::optional<std::string>>(sql);
        EXPECT_TRUE(t) << sql << ": " << t.error().message();
        if (!t || !*t) return "<no row>";
        return **t ? ***t : "<null>";
    }
    void dataset(const std::string& id, const std::string& created_at) {
        exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, created_at) VALUES ('" + id +
             "', 'n', 'gold', 's3://b/" + id + "', '" + created_at + "')");
    }
    void asset(const std::string& id, const std::string& dataset_id, const std::string& created_at) {
        exec("INSERT INTO published_assets (asset_id, dataset_id, name, sink_uri, created_at) VALUES ('" + id + "', '" +
             dataset_id + "', 'n', 's3://b/" + id + "', '" + created_at + "')");
    }
    void lineage(const std::string& artifact, const std::string& stage, const std::string& type = "asset") {
        exec("INSERT INTO lineage_events (lineage_id, stage, artifact_type, artifact_id, payload_json) VALUES ('l', '" +
             stage + "', '" + type + "', '" + artifact + "', '{}')");
    }
};

//! Keys of an object in their order.
inline std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace korvu::governance_commands
