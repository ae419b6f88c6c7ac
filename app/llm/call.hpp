#pragma once
// The one road by which a prompt reaches a model. `call_llm` applies the
// budget guard, picks the models to try, serves the answer from the prompt
// cache or joins an identical call in flight, asks the provider model by
// model until one answers, and writes one usage row per call.
//
//   llm::LlmCall call{config, system, {{"user", question}}, "generate_sql"};
//   auto answer = llm::call_llm(*state, call, kb.get());   // kb may be null
//
// The caller takes the config snapshot (`state.config->snapshot()`) and a copy
// of the knowledge-base handle, and holds no lock while this runs.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/llm_forms.hpp"
#include "common/result.hpp"

namespace korvu {
class StopSignal;
struct LlmState;
class KnowledgeBase;
}  // namespace korvu

namespace korvu::llm {

struct LlmCall {
    LlmConfig config;                   //!< a snapshot; the stored one is never changed here
    std::string system;
    std::vector<ChatMessage> messages;  //!< after the system text, in order
    std::string operation;              //!< the label: cache eligibility, schema, tier, usage rows
    std::uint32_t max_tokens = 4096;    //!< sent to Anthropic only
    std::uint32_t attempt = 0;          //!< the caller's own retry index; only 0 uses the cache
    bool json_mode = false;             //!< the caller expects one JSON object
    //! When set, the provider streams and each piece of the answer comes here
    //! as it arrives; an answer from the cache or a joined call comes whole.
    std::function<void(std::string_view)> on_delta = nullptr;
    //! When raised, the call ends where it stands with kLlmCallStopped: the
    //! request is cut off, no further model is tried, and what it leaves is
    //! a failed usage row, never a cached answer. A joined call gives up
    //! waiting; a stopped leader leaves its joiners to run on their own.
    const StopSignal* stop = nullptr;
};

//! The labels whose answers are cached and whose identical calls are joined.
bool is_cacheable_operation(std::string_view operation);

//! The answer text (possibly empty) or the error text. Without a knowledge
//! base there is no cache, no daily spend check and no usage row; the
//! per-query and session checks still apply.
Result<std::string> call_llm(LlmState& state, const LlmCall& call, const KnowledgeBase* kb);

//! How long a leader waits before its first request, so that identical calls
//! started together find its key and join; a streamed call does not wait.
inline constexpr int kLeaderPauseMs = 90;

}  // namespace korvu::llm
