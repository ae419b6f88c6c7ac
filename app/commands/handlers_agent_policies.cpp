// Agent policies: named policy documents that the agent tool dispatcher
// checks tool calls against, newest first. Stored as sent, unparsed; the
// governance commands compile a policy before storing it, these do not.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/llm/settings.hpp"
#include "app/records/row_forms.hpp"
#include "app/records/workspace_forms.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

constexpr std::int64_t kDefaultPolicyPage = 100;

Result<Json> list_policies(Context& ctx, const Args& args) {
    const std::int64_t limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(kDefaultPolicyPage);
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    return records::encode(KORVU_TRY(list_agent_policies(**kb, limit)));
}

Result<Json> upsert_policy(Context& ctx, const Args& args) {
    auto in = KORVU_TRY(args.required<AgentPolicyUpsertInput>("input"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    return records::encode(KORVU_TRY(upsert_agent_policy(**kb, in.policy_id, in.name, in.policy_json)));
}

Result<Json> delete_policy(Context& ctx, const Args& args) {
    auto policy_id = KORVU_TRY(args.required<std::string>("policyId"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    return Json(KORVU_TRY(delete_agent_policy(**kb, policy_id)));
}

}  // namespace

void register_agent_policy_commands(CommandTable& table) {
    table.add_async("list_agent_policies", list_policies);
    table.add_async("upsert_agent_policy", upsert_policy);
    table.add_async("delete_agent_policy", delete_policy);
}

}  // namespace korvu
