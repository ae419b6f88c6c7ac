#pragma once
// The knowledge-base slot held across a command body.
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/state/app_state.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! Runs `body` on the open knowledge base with its slot held throughout, or
//! answers "Knowledge base not initialized".
template <class F>
Result<Json> with_kb(Context& ctx, F&& body) {
    auto slot = ctx.app->kb->lock();
    if (!*slot) return fail(std::string("Knowledge base not initialized"));
    return body(static_cast<const KnowledgeBase&>(**slot));
}

}  // namespace korvu
