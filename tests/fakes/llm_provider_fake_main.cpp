// The LLM provider fake as a program, for tests that run the application as
// a process (KORVUDB_OPENAI_ENDPOINT etc. pointed at it). It prints
//   LLM provider fake serving http://127.0.0.1:<port>
// and serves until its standard input closes. With `--script FILE`, FILE is
//   {"default": "answer text", "rules": [{"contains": "text in the request", "answer": "..."}]}
// and a chat request whose body holds a rule's text gets that rule's answer.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "llm_provider_fake.hpp"

int main(int argc, char** argv) {
    korvu::fakes::LlmProviderFake fake;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) != "--script") continue;
        std::ifstream in(argv[i + 1]);
        std::stringstream text;
        text << in.rdbuf();
        auto script = nlohmann::json::parse(text.str(), nullptr, false);
        if (!script.is_object()) {
            std::fprintf(stderr, "llm_provider_fake: %s is not a JSON object\n", argv[i + 1]);
            return 2;
        }
        if (script.contains("default") && script["default"].is_string()) fake.set_default_answer(script["default"]);
        for (const auto& rule : script.value("rules", nlohmann::json::array())) {
            korvu::fakes::LlmMatch match;
            match.kind = korvu::fakes::LlmRequestKind::Chat;
            match.contains = rule.value("contains", std::string());
            fake.on(match, korvu::fakes::LlmReply::answer(rule.value("answer", std::string())));
        }
    }
    std::printf("LLM provider fake serving %s\n", fake.base_url().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
