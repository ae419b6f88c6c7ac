#pragma once
// The provider fake behind an Ollama configuration (one model, no routing),
// and the messages each recorded chat request carried.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/state/llm_state.hpp"
#include "common/json.hpp"
#include "tests/fakes/llm_provider_fake.hpp"

namespace korvu::llm::testing {

class FakeLlm {
public:
    FakeLlm() : endpoints_(fake.base_url()) {}

    LlmConfig config() const {
        LlmConfig c;
        c.provider = "ollama";
        c.model = "llama3";
        c.base_url = fake.base_url();
        c.enable_prompt_cache = false;
        return c;
    }

    //! The chat requests' bodies, in order.
    std::vector<Json> chats() const {
        std::vector<Json> out;
        for (const auto& r : fake.requests())
            if (r.kind == fakes::LlmRequestKind::Chat) out.push_back(Json::parse(r.body));
        return out;
    }

    fakes::LlmProviderFake fake;
    fakes::ScopedLlmEndpoints endpoints_;
    std::shared_ptr<LlmState> state = LlmState::with_config(LlmConfig{});
};

}  // namespace korvu::llm::testing
