#pragma once
// An engine that answers from a script: each SQL text it was sent is kept,
// and the answer is the first rule whose table name the SQL mentions.
#include <mutex>
#include <string>
#include <vector>

#include "query_engine/engine.hpp"

namespace korvu::testing {

class ScriptedEngine final : public QueryEngine {
public:
    struct Rule {
        std::string needle;  //!< a text the SQL contains
        Result<QueryResult> answer;
    };
    SchemaInfo schema;
    std::vector<Rule> rules;
    std::vector<std::string> seen;

    Result<QueryResult> execute_query(std::string_view sql) override {
        std::lock_guard l(mu_);
        seen.emplace_back(sql);
        for (const auto& r : rules)
            if (sql.find(r.needle) != std::string_view::npos) return r.answer;
        return fail("Catalog Error: Table does not exist");
    }
    Result<SchemaInfo> fetch_schema() override { return schema; }
    std::optional<std::string_view> engine_kind_name() const override { return "scripted"; }

private:
    std::mutex mu_;
};

}  // namespace korvu::testing
