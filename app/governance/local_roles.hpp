#pragma once
// Who may approve what at this desktop. The role is a workspace fact; without
// one the person here is the owner, so a single-user workspace can approve.
#include <optional>
#include <string>
#include <string_view>

namespace korvu {

enum class LocalRole { owner, approver, editor, viewer };

//! The stored role text, or "owner" when there is none.
std::string role_or_owner_default(const std::optional<std::string>& role);
//! The role a stored text names: "viewer", "editor" or "approver" after
//! lower-casing and trimming; anything else (blank, "admin") is the owner.
LocalRole local_role_of(std::string_view text);
//! Why `role` may not approve a unified proposal of `kind`, or none.
std::optional<std::string> approval_refusal(LocalRole role, std::string_view kind);
//! Why `role` may not revise a unified proposal, or none: a viewer changes
//! nothing that an approver would then approve.
std::optional<std::string> revision_refusal(LocalRole role);

}  // namespace korvu
