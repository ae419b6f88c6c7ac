#pragma once
// Answers of the agent, proposal, evaluation, identity and MCP commands.
// Records that exist only to be answered by a command: the body fills one and
// the answer writer writes it once, compactly. Keys stand in declaration
// order; an optional value is written as null unless its field is marked to be
// left out when absent; maps from text to text are written with their keys in
// ascending byte order; numbers that are not finite are written as null.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"
#include "app/records/row_forms.hpp"
#include "app/util/connection_inputs.hpp"
#include "app/util/local_model.hpp"
#include "app/util/dry_run_estimates.hpp"
#include "common/json.hpp"

namespace korvu::records {

//! One entry of `identity_list_providers`.
template <>
struct Declare<IdentityProviderEntry> {
    static constexpr auto record_decl() {
        using R = IdentityProviderEntry;
        return record<R>("IdentityProviderEntry", field("id", &R::id), field("display_name", &R::display_name),
                         field("configured", &R::configured));
    }
};

}  // namespace korvu::records

namespace korvu {

//! Answer of `run_eval_case`; the row that the command has just inserted into `nl_sql_eval_results`.
struct NlSqlEvalResultRow {
    std::string result_id;
    std::string case_id;
    std::string run_tag;
    bool pass = false;
    std::string generated_sql;
    std::optional<std::string> trace_id;
    std::int64_t iterations = 0;
    std::optional<bool> dry_run_ok;
    std::optional<std::string> soft_warnings;
    std::string created_at;

    static constexpr auto record_decl() {
        using records::field;
        using R = NlSqlEvalResultRow;
        return records::record<R>(
            "NlSqlEvalResultRow",
            field("result_id", &R::result_id),
            field("case_id", &R::case_id),
            field("run_tag", &R::run_tag),
            field("pass", &R::pass),
            field("generated_sql", &R::generated_sql),
            field("trace_id", &R::trace_id),
            field("iterations", &R::iterations),
            field("dry_run_ok", &R::dry_run_ok),
            field("soft_warnings", &R::soft_warnings),
            field("created_at", &R::created_at));
    }
};

//! Answer of `generate_sql_with_reasoning`.
struct ReasoningSqlResult {
    std::string trace_id;
    std::string status;
    std::optional<std::string> final_sql;
    std::optional<std::string> final_response;
    std::uint64_t iterations = 0;
    std::optional<std::string> last_error;
    std::optional<std::string> last_repair_class;

    static constexpr auto record_decl() {
        using records::field;
        using R = ReasoningSqlResult;
        return records::record<R>(
            "ReasoningSqlResult",
            field("trace_id", &R::trace_id),
            field("status", &R::status),
            field("final_sql", &R::final_sql),
            field("final_response", &R::final_response),
            field("iterations", &R::iterations),
            field("last_error", &R::last_error),
            field("last_repair_class", &R::last_repair_class));
    }
};

//! Answer of `set_operator_plane_proposal_status_with_bridge`.
struct ProposalStatusBridgeResult {
    std::int64_t proposal_id = 0;
    std::string approval_status;
    std::optional<std::string> run_id;
    std::optional<std::string> run_status;
    bool audit_linked = false;
    std::optional<std::string> audit_message;

    static constexpr auto record_decl() {
        using records::field;
        using R = ProposalStatusBridgeResult;
        return records::record<R>(
            "ProposalStatusBridgeResult",
            field("proposalId", &R::proposal_id),
            field("approvalStatus", &R::approval_status),
            field("runId", &R::run_id),
            field("runStatus", &R::run_status),
            field("auditLinked", &R::audit_linked),
            field("auditMessage", &R::audit_message));
    }
};

//! Answer of `mcp_server_status`.
struct McpServerStatus {
    bool running = false;
    std::string url;
    std::uint16_t port = 0;
    std::string claude_desktop_config_snippet;

    static constexpr auto record_decl() {
        using records::field;
        using R = McpServerStatus;
        return records::record<R>("McpServerStatus", field("running", &R::running), field("url", &R::url),
                                  field("port", &R::port),
                                  field("claude_desktop_config_snippet", &R::claude_desktop_config_snippet));
    }
};

}  // namespace korvu
