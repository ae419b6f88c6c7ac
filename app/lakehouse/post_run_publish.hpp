#pragma once
// After a run succeeded: register the pipeline's target table in the catalog
// its spec's `publish_target` names. The outcome is one line of the run's log
// and never changes the run's status.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/memory/knowledge_base.hpp"

namespace korvu {

class CredentialStore;

struct PostRunNoPublishTarget {};
struct PostRunSkipped {
    std::string reason;
};
struct PostRunPublished {
    std::string table;
    std::string pointer;
    std::string catalog_kind;
    std::optional<std::string> version_token;
};
//! `kind`: "spec_malformed", "pipeline_not_found", "dataset_not_found",
//! "storage_build", "discovery", "catalog_config_not_found", "catalog_publish".
struct PostRunFailed {
    std::string kind;
    std::string error;
};
using PostRunPublishOutcome = std::variant<PostRunNoPublishTarget, PostRunSkipped, PostRunPublished, PostRunFailed>;

struct RunLogEntry {
    std::string level;
    std::string message;
    std::string detail_json;
};
RunLogEntry post_run_publish_log_entry(const PostRunPublishOutcome& outcome);

//! Every failure is an outcome. `workspace_id` chooses the named catalog
//! configuration; `store` holds run-target keys and catalog secrets.
PostRunPublishOutcome publish_run_output_to_catalog(const KnowledgeBase& kb, CredentialStore* store,
                                                    std::string_view workspace_id, std::string_view run_id);
//! The publish and its one log line (a failed append is dropped).
PostRunPublishOutcome run_post_run_publish(const KnowledgeBase& kb, CredentialStore* store,
                                           std::string_view workspace_id, std::string_view run_id);

//! Makes the run lifecycle publish each succeeded run's output to the active
//! workspace's named catalog, with keys and secrets from `store`.
void install_post_run_publisher(std::shared_ptr<CredentialStore> store);

}  // namespace korvu
