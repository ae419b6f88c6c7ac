#pragma once
// A remote service played from a script: the job id a submission gets, the
// states its polls report, what a stop answers, and the target rows it was
// handed (so a test can see the keys a call carried).
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/run_targets/backend.hpp"

namespace korvu::pipeline_commands {

class ScriptedBackend : public RunTargetBackend {
public:
    Result<std::string> submit(const RunTargetRow& target, const RemoteJobRequest&) override {
        std::lock_guard l(mu);
        seen.push_back(target.config_json);
        return job_id;
    }
    Result<RemoteRunState> state(const RunTargetRow& target, std::string_view) override {
        std::lock_guard l(mu);
        seen.push_back(target.config_json);
        if (states.empty()) return fail("no state scripted");
        auto s = states.front();
        states.pop_front();
        return s;
    }
    Result<void> stop(const RunTargetRow& target, std::string_view) override {
        std::lock_guard l(mu);
        seen.push_back(target.config_json);
        ++stops;
        return stop_result;
    }

    std::mutex mu;
    Result<std::string> job_id = std::string("jr_1");
    std::deque<RemoteRunState> states;
    Result<void> stop_result{};
    int stops = 0;
    std::vector<std::string> seen;  //!< config_json of each call's target
};

//! Installs the backend for `kind` for one test.
class BackendInstall {
public:
    BackendInstall(std::string kind, std::shared_ptr<RunTargetBackend> backend) : kind_(std::move(kind)) {
        set_run_target_backend(kind_, std::move(backend));
    }
    ~BackendInstall() { set_run_target_backend(kind_, nullptr); }

private:
    std::string kind_;
};

}  // namespace korvu::pipeline_commands
