// The LLM provider fake as a program, for tests that run the application as
// a process (KORVUDB_OPENAI_ENDPOINT etc. pointed at it). It prints
//   LLM provider fake serving http://127.0.0.1:<port>
// and serves until its standard input closes. With `--script FILE`, FILE is
//   {"default": "answer text", "rules": [{"contains": "text in the request", "answer": "..."}],
//    "first_token_ms": 1000, "piece_ms": 20}
// and a chat request whose body holds a rule's text (every text, when
// "contains" is a list) gets that rule's answer, after the first-token delay;
// one that asks to stream gets it in pieces `piece_ms` apart. A rule's own
// "delay_ms" holds its answer back that long first (a slow model).
// A line "requests" on standard input prints, as one JSON line, the requests
// received so far: provider, kind, method, path, headers (names lower-cased) and body,
// so a test driving the program can see what a provider would have been sent.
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
        fake.set_stream_timing(script.value("first_token_ms", 0), script.value("piece_ms", 0));
        for (const auto& rule : script.value("rules", nlohmann::json::array())) {
            korvu::fakes::LlmMatch match;
            match.kind = korvu::fakes::LlmRequestKind::Chat;
            const auto contains = rule.value("contains", nlohmann::json());
            if (contains.is_string()) match.contains = contains.get<std::string>();
            else if (contains.is_array())
                for (const auto& t : contains)
                    if (t.is_string()) match.also_contains.push_back(t.get<std::string>());
            fake.on(match, korvu::fakes::LlmReply::answer(rule.value("answer", std::string())).after(rule.value("delay_ms", 0)));
        }
    }
    std::printf("LLM provider fake serving %s\n", fake.base_url().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != "requests") continue;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& r : fake.requests()) {
            nlohmann::ordered_json headers = nlohmann::ordered_json::object();
            for (const auto& [name, value] : r.headers) headers[name] = value;
            list.push_back({{"provider", r.provider},
                            {"kind", r.kind == korvu::fakes::LlmRequestKind::Chat ? "chat" : "listing"},
                            {"method", r.method},
                            {"path", r.path},
                            {"headers", std::move(headers)},
                            {"body", r.body}});
        }
        std::printf("%s\n", list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        std::fflush(stdout);
    }
    return 0;
}
