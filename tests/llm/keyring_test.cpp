// The LLM key through the settings commands against a real Secret Service:
// run through tests/support/run_with_keyring.sh (a private D-Bus session with an
// unlocked gnome-keyring and a private HOME).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/lib.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/llm_state.hpp"

namespace korvu {
namespace {

TEST(LlmKeyring, KeyRoundTripsThroughTheStoreNotTheFile) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (run through run_with_keyring.sh)";
    auto keyring = make_secret_service_store();
    auto core = build_core(keyring);
    auto call = [&](const std::string& name, Json args) {
        auto out = core->dispatcher->invoke_blocking(name, std::move(args));
        EXPECT_TRUE(out.ok) << name << ": " << out.text;
        return out.ok ? Json::parse(out.text) : Json();
    };
    const std::string key = "sk-kr-\xC3\xA4-0123456789";
    Json config = {{"provider", "openai"}, {"base_url", "u"}, {"model", "gpt-4o"}, {"api_key", key}};
    call("update_llm_config", {{"newConfig", config}});
    EXPECT_EQ(call("get_llm_config", Json::object())["api_key"], "********");

    std::ifstream in(std::filesystem::path(std::getenv("HOME")) / ".korvudb_llm.json");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("sk-kr-"), std::string::npos);

    // The next start finds the key in the keyring.
    auto next = build_core(keyring);
    EXPECT_EQ(next->llm->config->snapshot().api_key, key);

    // An empty key removes the entry.
    config["api_key"] = "";
    call("update_llm_config", {{"newConfig", config}});
    auto left = keyring->get(credential_service(kLlmKeyArea), llm_key_account("openai"));
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_FALSE(*left);
}

}  // namespace
}  // namespace korvu
