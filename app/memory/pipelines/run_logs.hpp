#pragma once
// The numbered log of a pipeline run, the forwarders that copy a child
// process's output streams into it, and the set of final run statuses.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! Appends one line to the run's log and gives the number it received (1 for
//! the first line of a run). Appends for one run are serialised, so concurrent
//! writers (the two forwarders and the run lifecycle) never collide on a number
//! and every line keeps a dense, increasing number.
Result<std::int64_t> append_pipeline_run_log(const KnowledgeBase& kb, std::string_view run_id,
                                             std::string_view level, std::string_view message,
                                             std::string_view detail_json);

//! The run's lines oldest first (`seq` ascending), the first `limit` of them.
Result<std::vector<PipelineRunLogRow>> list_pipeline_run_logs(const KnowledgeBase& kb, std::string_view run_id,
                                                              std::int64_t limit);

//! True when the line reads like a failure: after folding A-Z, it contains
//! "error", "exception", "traceback" or " failed ", or it begins with "py4j".
bool looks_like_error_line(std::string_view line);

//! Turns a child's output, as its bytes arrive, into run-log lines: endings
//! removed, a last line without a line feed still a line (at `finish`).
//! Standard error's lines that look like errors go in at "error", the rest at
//! "info". Text that is not UTF-8 ends the forwarding: later bytes are dropped.
//! Lines that cannot be stored are lost; nothing is reported.
class RunLogLineForwarder {
public:
    RunLogLineForwarder(const KnowledgeBase* kb, std::string run_id, bool standard_error);
    //! False once the forwarding has ended.
    bool feed(std::string_view bytes);
    void finish();

private:
    bool store(std::string_view line);
    const KnowledgeBase* kb_;
    std::string run_id_;
    bool standard_error_;
    bool ok_ = true;
    std::string pending_;
};

//! Copies the child's standard output, line by line, into the run's log at
//! "info" until the stream ends or stops being readable UTF-8. The forwarder
//! owns `stream_fd` and closes it at the end; without a stream it ends at once.
//! Lines that cannot be stored are dropped; nothing is reported.
void forward_run_stdout_to_log(std::shared_ptr<const KnowledgeBase> kb, std::string run_id,
                               std::optional<int> stream_fd);
//! As the stdout forwarder, for standard error: a line that looks like an
//! error (`looks_like_error_line`) is stored at "error", the others at "info".
void forward_run_stderr_to_log(std::shared_ptr<const KnowledgeBase> kb, std::string run_id,
                               std::optional<int> stream_fd);

//! True exactly for "failed", "blocked", "succeeded", "cancelled", "completed",
//! "dry_run_ok" and "stub_completed", compared as whole texts, case counting.
bool is_terminal_run_status(std::string_view status);

}  // namespace korvu
