/*
 * Turns the stored role text into a LocalRole and answers whether that role may approve or revise
 * a proposal. A refusal comes back as the message to show, and an empty optional means the action
 * is allowed.
 */
#include "app/governance/local_roles.hpp"

#include "common/text.hpp"

namespace korvu {

std::string role_or_owner_default(const std::optional<std::string>& role) { return role ? *role : "owner"; }

LocalRole local_role_of(std::string_view text) {
    const std::string lowered = unicode_lower(text);
    // A view into lowered, which must therefore stay alive through the comparisons.
    const std::string_view word = trim_unicode_ws(lowered);
    if (word == "viewer") return LocalRole::viewer;
    if (word == "editor") return LocalRole::editor;
    if (word == "approver") return LocalRole::approver;
    return LocalRole::owner;
}

std::optional<std::string> approval_refusal(LocalRole role, std::string_view kind) {
    if (role == LocalRole::viewer)
        return std::string("Local RBAC: role is viewer \u2014 approving unified proposals is blocked.");
    // The kind is matched exactly, including case. Approvers and owners pass for every kind.
    if (role == LocalRole::editor && (kind == "lake_provision" || kind == "publish_embed" || kind == "mapping_spec"))
        return std::string(
            "Local RBAC: editors may not approve lake_provision, publish_embed, or mapping_spec proposals.");
    return std::nullopt;
}

std::optional<std::string> revision_refusal(LocalRole role) {
    if (role == LocalRole::viewer)
        return std::string("Local RBAC: role is viewer \u2014 revising unified proposals is blocked.");
    return std::nullopt;
}

}  // namespace korvu
