#pragma once
// The seam between the run lifecycle and a remote run target: start a job,
// read its state, stop it. One backend per target kind; a kind without one is
// not available in this build.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/memory/pipelines/rows.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

class QueryEngine;

//! The state of a remote job as its service reports it.
struct RemoteRunState {
    enum class Kind { running, queued, succeeded, failed, cancelled };
    Kind kind = Kind::running;
    std::string message;  //!< the failure's text
};

//! What a backend needs to start a run's job.
struct RemoteJobRequest {
    std::string run_id;
    std::string pipeline_id;
    Json spec;      //!< normalised
    Json schedule;  //!< {"levels": ...}
    //! The connected engine, when there is one: a script is checked against its schema.
    std::shared_ptr<QueryEngine> engine;
    //! Appends to the run's log before the submission's outcome is known.
    std::function<void(std::string_view level, std::string_view message, const Json& detail)> log;
};

class RunTargetBackend {
public:
    virtual ~RunTargetBackend() = default;
    //! The service's job id once the job exists.
    virtual Result<std::string> submit(const RunTargetRow& target, const RemoteJobRequest& request) = 0;
    virtual Result<RemoteRunState> state(const RunTargetRow& target, std::string_view job_id) = 0;
    //! Success only when the service took the stop or no longer knows the job.
    virtual Result<void> stop(const RunTargetRow& target, std::string_view job_id) = 0;
};

//! Gives a stored target row the keys the store keeps apart from it, for the
//! one backend call at hand; empty: rows go to backends as stored.
using RunTargetKeys = std::function<Result<RunTargetRow>(const RunTargetRow&)>;

//! The backend of `kind`, or none.
std::shared_ptr<RunTargetBackend> run_target_backend(std::string_view kind);
//! Installs (or with null removes) the backend of `kind`.
void set_run_target_backend(std::string kind, std::shared_ptr<RunTargetBackend> backend);

//! "{kind} run targets are not available yet".
std::string run_target_unavailable_message(std::string_view kind);
//! The run target id a kind's runs fall back to when the run names none.
std::string default_run_target_id(std::string_view kind);
//! The name the run log gives the kind's service.
std::string run_target_label(std::string_view kind);

}  // namespace korvu
