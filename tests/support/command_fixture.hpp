#pragma once
// Commands through the in-process dispatcher on a knowledge base in a private
// temporary folder; the knowledge base is opened only when a test asks.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/state/app_state.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu::testsupport {

class CommandFixture : public ::testing::Test {
protected:
    CommandFixture() {
        auto t = std::make_shared<CommandTable>();
        register_all_commands(*t);
        Context ctx;
        ctx.app = AppState::create();
        app_ = ctx.app;
        dispatcher_ = std::make_unique<Dispatcher>(t, ctx, runtime_);
    }
    void open_kb() {
        auto kb = KnowledgeBase::open(dir_.path() / "knowledge.db");
        // A failed ASSERT here would only leave this helper; the test would go
        // on with no knowledge base and crash. The throw ends the test itself.
        if (!kb) {
            ADD_FAILURE() << kb.error().message();
            throw std::runtime_error("knowledge base did not open");
        }
        kb_ = *kb;
        *app_->kb->lock() = kb_;
    }
    Json value(const std::string& name, Json args = Json::object()) {
        auto o = dispatcher_->invoke_blocking(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << ": " << o.text;
        return o.ok ? Json::parse(o.text) : Json();
    }
    std::string error(const std::string& name, Json args = Json::object()) {
        auto o = dispatcher_->invoke_blocking(name, std::move(args));
        EXPECT_FALSE(o.ok) << name << " answered " << o.text;
        return o.text;
    }
    template <class T = std::int64_t>
    T scalar(const std::string& sql) {
        auto conn = kb_->connection();
        return *(*conn)->query_one<T>(sql);
    }
    void exec(const std::string& sql) {
        auto conn = kb_->connection();
        auto r = (*conn)->execute(sql);
        ASSERT_TRUE(r) << r.error().message();
    }

    testing::TempDir dir_;
    Runtime runtime_{2, 8};
    std::shared_ptr<AppState> app_;
    std::shared_ptr<KnowledgeBase> kb_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace korvu::testsupport
