#pragma once
// Commands through the dispatcher of a whole core, as the bridge hands them
// over; each test builds the core with the credential store it needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/lib.hpp"
#include "app/state/llm_state.hpp"
#include "common/json.hpp"

namespace korvu::testsupport {

class CoreFixture : public ::testing::Test {
protected:
    CommandOutcome call(const std::string& name, Json args) {
        return core_->dispatcher->invoke_blocking(name, std::move(args));
    }
    //! The answer of a command that must succeed (null when it did not).
    Json ok(const std::string& name, Json args) {
        auto out = call(name, std::move(args));
        EXPECT_TRUE(out.ok) << name << ": " << out.text;
        return out.ok ? Json::parse(out.text) : Json();
    }
    //! The error text of a command that must fail.
    std::string err(const std::string& name, Json args) {
        auto out = call(name, std::move(args));
        EXPECT_FALSE(out.ok) << name << ": " << out.text;
        return out.text;
    }

    //! Registers `folder` as the local-files profile "files" and activates it.
    void activate_folder(const std::filesystem::path& folder) {
        ok("register_connection_profile", {{"profileKey", "files"},
                                           {"label", "Files"},
                                           {"provider", "local"},
                                           {"publicConfigJson", to_json_text(Json{{"path", folder.string()}})},
                                           {"hasSecret", false}});
        ok("activate_profile", {{"profileKey", "files"}});
    }
    //! OpenAI with gpt-4o and `api_key`, no prompt cache: each call reaches the provider.
    void use_openai(const std::string& api_key) {
        LlmConfig config;
        config.provider = "openai";
        config.model = "gpt-4o";
        config.api_key = api_key;
        config.enable_prompt_cache = false;
        *core_->llm->config->lock() = config;
    }

    std::unique_ptr<Core> core_;
};

}  // namespace korvu::testsupport
