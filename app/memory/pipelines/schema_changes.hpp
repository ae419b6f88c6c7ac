#pragma once
// Schema change requests: a proposed change of a step's table, stored with the
// outcome of its evolution check and later approved or rejected once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! What a new request holds; status, the times and the resolver take their
//! defaults.
struct NewSchemaChangeRequest {
    std::string request_id;
    std::string pipeline_id;
    std::string step_id;
    std::string table_format;
    std::string proposal_json;      //!< the caller's text, not a re-encoding
    std::string diff_summary_json;
    std::string classification;     //!< "compatible" or "breaking"
    std::string blockers_json;
};

//! Inserts the request "pending" (a taken id fails with the database's
//! constraint error) and reads it back.
Result<SchemaChangeRequestRow> insert_schema_change_request(const KnowledgeBase& kb,
                                                            const NewSchemaChangeRequest& request);

//! Decides a "pending" request; a decided one keeps its first decision. The
//! row as stored afterwards, or "request not found".
Result<SchemaChangeRequestRow> approve_schema_change(const KnowledgeBase& kb, std::string_view request_id,
                                                     const std::optional<std::string>& actor);
Result<SchemaChangeRequestRow> reject_schema_change(const KnowledgeBase& kb, std::string_view request_id,
                                                    const std::optional<std::string>& reason,
                                                    const std::optional<std::string>& actor);

//! The pipeline's requests, newest first; the limit defaults to 100 and is
//! held to 1..500.
Result<std::vector<SchemaChangeRequestRow>> list_schema_change_requests(const KnowledgeBase& kb,
                                                                        std::string_view pipeline_id,
                                                                        std::optional<std::int64_t> limit);

}  // namespace korvu
