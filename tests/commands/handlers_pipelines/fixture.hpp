/*
 * Drives the commands by name through the dispatcher that build_core made, and prepares or reads
 * the rows behind them with plain SQL. call returns the raw outcome, while value and error also
 * expect success or refusal and unwrap the text. The SQL helpers go through kb_, so open_kb must
 * run before them, whereas commands may be sent without it. A subscriber set up in the constructor
 * collects the events under a mutex.
 */
#pragma once
// The pipeline commands through the real core's dispatcher (credential store,
// event hub and all) on a knowledge base in a private temporary folder, opened
// only when a test asks, and reopened as the next start would.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu::pipeline_commands {

class PipelineCommands : public ::testing::Test {
protected:
    explicit PipelineCommands(std::shared_ptr<CredentialStore> store = std::make_shared<MemoryCredentialStore>())
        : store_(std::move(store)), core_(build_core(store_)) {
        core_->events->subscribe([this](const std::string& name, const Json& payload) {
            std::lock_guard l(mu_);
            events_.push_back({name, payload});
        });
    }

    void open_kb() {
        // Lets go of the fixture's pointer and then the app's before opening, so neither keeps the
        // previous knowledge base while the same file is opened again.
        kb_.reset();
        *core_->app->kb->lock() = nullptr;
        auto kb = KnowledgeBase::open(dir_.path() / "knowledge.db");
        if (!kb) {
            ADD_FAILURE() << kb.error().message();
            // A fatal assertion would only return from this function, so the exception is what
            // ends the test.
            throw std::runtime_error("knowledge base did not open");
        }
        kb_ = *kb;
        *core_->app->kb->lock() = kb_;
    }

    CommandOutcome call(const std::string& name, Json args) {
        return core_->dispatcher->invoke_blocking(name, std::move(args));
    }
    Json value(const std::string& name, Json args = Json::object()) {
        auto o = call(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << ": " << o.text;
        return o.ok ? Json::parse(o.text) : Json();
    }
    std::string error(const std::string& name, Json args = Json::object()) {
        auto o = call(name, std::move(args));
        EXPECT_FALSE(o.ok) << name << " answered " << o.text;
        return o.text;
    }

    std::int64_t count(const std::string& sql) {
        auto conn = kb_->connection();
        auto n = (*conn)->query_one<std::int64_t>(sql);
        EXPECT_TRUE(n) << sql << ": " << n.error().message();
        return n ? *n : -1;
    }
    std::string text(const std::string& sql) {
        auto conn = kb_->connection();
        auto t = (*conn)->query_optional<std::optional<std::string>>(sql);
        EXPECT_TRUE(t) << sql << ": " << t.error().message();
        // The outer optional is the row and the inner one the column: no row reads "<no row>", an
        // SQL NULL reads "<null>". A failed query also gives "<no row>", after its expectation has
        // failed.
        if (!t || !*t) return "<no row>";
        return **t ? ***t : "<null>";
    }
    void exec(const std::string& sql) {
        auto conn = kb_->connection();
        auto r = (*conn)->execute_batch(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }

    std::vector<std::pair<std::string, Json>> events() {
        // Hands out a copy, so a test can walk it without the lock.
        std::lock_guard l(mu_);
        return events_;
    }

    // Declared first and so destroyed last, after the core and the knowledge base whose file lies
    // in this folder.
    testing::TempDir dir_;
    std::shared_ptr<CredentialStore> store_;
    std::unique_ptr<Core> core_;
    std::shared_ptr<KnowledgeBase> kb_;
    std::mutex mu_;
    std::vector<std::pair<std::string, Json>> events_;
};

//! Keys of an object in their order.
inline std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace korvu::pipeline_commands
