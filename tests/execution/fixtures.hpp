#pragma once
// Engines and folders the execution tests run against.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "query_engine/engine.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu::testing {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-exec-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string write(const std::string& name, const std::string& text) const {
        auto p = path_ / name;
        std::ofstream(p) << text;
        return p.string();
    }

private:
    std::filesystem::path path_;
};

using ScopedEnv = testsupport::ScopedEnv;

//! An engine with a fixed schema and answer; a query can be held until
//! released or until its own cancel token stops it, to stand for a slow one.
class FakeEngine : public QueryEngine {
public:
    SchemaInfo schema;
    bool schema_fails = false;
    QueryResult answer;
    std::optional<std::string> error;
    std::optional<std::string_view> kind = std::string_view("fake_kind");
    bool hold = false;  //!< queries wait until release() or their token's cancel
    std::atomic<int> cancels{0};  //!< token cancels that reached a running query
    std::atomic<int> started{0};
    std::atomic<int> schema_reads{0};
    bool prompt = false;  //!< claims to stop at once on a cancel, as the embedded engine does
    std::atomic<std::thread::id> ran_on;  //!< the thread of the last query


    Result<QueryResult> execute_query(std::string_view sql) override {
        CancelToken token;
        return execute_query_cancellable(sql, token);
    }
    Result<QueryResult> execute_query_cancellable(std::string_view, CancelToken& token) override {
        ran_on = std::this_thread::get_id();
        ++started;
        bool stopped = false;
        if (!token.attach([&] {
                ++cancels;
                std::lock_guard l(mu_);
                stopped = true;
                cv_.notify_all();
            }))
            return interrupted_failure();
        Result<QueryResult> out = answer;
        {
            std::unique_lock l(mu_);
            cv_.wait(l, [&] { return !hold || released_ || stopped; });
            if (stopped) out = interrupted_failure();
            else if (error) out = fail(*error);
        }
        token.detach();
        return out;
    }
    Result<SchemaInfo> fetch_schema() override {
        ++schema_reads;
        if (schema_fails) return fail("schema listing failed");
        return schema;
    }
    std::optional<std::string_view> engine_kind_name() const override { return kind; }
    bool stops_promptly_on_cancel() const override { return prompt; }
    void release() {
        std::lock_guard l(mu_);
        released_ = true;
        cv_.notify_all();
    }
    //! Waits until a query has begun.
    bool wait_started(int n = 1) {
        for (int i = 0; i < 500 && started < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return started >= n;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

//! An engine whose query throws, as a fault inside an engine would.
class ThrowingEngine : public QueryEngine {
public:
    bool throw_non_standard = false;
    Result<QueryResult> execute_query(std::string_view) override {
        if (throw_non_standard) throw 42;
        throw std::runtime_error("vector index out of range");
    }
    Result<SchemaInfo> fetch_schema() override { return SchemaInfo{}; }
    std::optional<std::string_view> engine_kind_name() const override { return "throwing"; }
};

inline SchemaInfo one_table_schema(const std::string& table, std::vector<std::string> columns) {
    SchemaInfo s;
    TableInfo t{table, {}};
    for (auto& c : columns) t.columns.push_back(ColumnInfo{c, "Int64", true, std::nullopt, std::nullopt});
    s.tables.push_back(std::move(t));
    return s;
}

//! Polls `pred` for up to thirty seconds: generous, because a loaded CI
//! machine can be slow to stop a running query, and a pass returns at once.
template <class F>
bool eventually(F pred) {
    for (int i = 0; i < 3000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

}  // namespace korvu::testing
