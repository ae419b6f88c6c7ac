// Pipeline run logs: serialised appends, the stream forwarders and the final
// run statuses.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <mutex>

#include "app/memory/payload_guard.hpp"
#include "app/memory/sqlite/row.hpp"
#include "app/memory/pipelines/run_logs.hpp"

namespace korvu {

namespace {

// The number is taken and the row written by one statement inside a write
// transaction: BEGIN IMMEDIATE holds the write lock from the start, so two
// appenders can never read the same maximum.
constexpr std::string_view kAppendSql =
    "INSERT INTO pipeline_run_logs (run_id, seq, level, message, detail_json) "
    "SELECT ?1, COALESCE(MAX(seq), 0) + 1, ?2, ?3, ?4 FROM pipeline_run_logs WHERE run_id = ?1 "
    "RETURNING seq";

// A writer outside the pool (another process) can still outlast the busy
// timeout; such an append is tried again a few times before it is given up.
constexpr int kAppendAttempts = 4;

// Appenders of one process queue on a lock of their run before they ask SQLite
// for its write lock: SQLite's busy handler waits by polling with growing
// sleeps, which under steady contention can starve one forwarder past the busy
// timeout. Runs are spread over a few locks; unrelated runs rarely share one,
// and sharing costs only a short wait, since the database's write lock
// serialises every writer anyway.
std::mutex& run_append_lock(std::string_view run_id) {
    static std::array<std::mutex, 16> locks;
    return locks[std::hash<std::string_view>{}(run_id) % locks.size()];
}

bool is_busy(const Error& error) {
    const auto& m = error.message();
    return m.find("database is locked") != std::string::npos || m.find("database is busy") != std::string::npos;
}

void forward_stream(const std::shared_ptr<const KnowledgeBase>& kb, const std::string& run_id,
                    std::optional<int> stream_fd, bool standard_error) {
    if (!stream_fd || *stream_fd < 0) return;
    const int fd = *stream_fd;
    RunLogLineForwarder lines(kb.get(), run_id, standard_error);
    std::array<char, 8192> buffer{};
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of stream, or a read error: both end silently
        if (!lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
    }
    lines.finish();
    ::close(fd);
}

}  // namespace

RunLogLineForwarder::RunLogLineForwarder(const KnowledgeBase* kb, std::string run_id, bool standard_error)
    : kb_(kb), run_id_(std::move(run_id)), standard_error_(standard_error) {}

bool RunLogLineForwarder::store(std::string_view line) {
    if (!sqlite::valid_utf8(line)) return false;  // unreadable text ends the forwarding
    std::string_view level = "info";
    if (standard_error_ && looks_like_error_line(line)) level = "error";
    // A line that cannot be stored is lost; the run goes on regardless.
    if (kb_) (void)append_pipeline_run_log(*kb_, run_id_, level, line, "{}");
    return true;
}

bool RunLogLineForwarder::feed(std::string_view bytes) {
    if (!ok_) return false;
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t nl = pending_.find('\n', start); nl != std::string::npos; nl = pending_.find('\n', start)) {
        std::size_t end = nl;
        if (end > start && pending_[end - 1] == '\r') --end;
        if (!store(std::string_view(pending_).substr(start, end - start))) {
            ok_ = false;
            pending_.clear();
            return false;
        }
        start = nl + 1;
    }
    pending_.erase(0, start);
    return true;
}

void RunLogLineForwarder::finish() {
    // A last line without a line feed is still a line.
    if (ok_ && !pending_.empty()) store(pending_);
    pending_.clear();
}

Result<std::vector<PipelineRunLogRow>> list_pipeline_run_logs(const KnowledgeBase& kb, std::string_view run_id,
                                                              std::int64_t limit) {
    static const std::string sql = "SELECT " + sqlite::column_list<PipelineRunLogRow>() +
                                   " FROM pipeline_run_logs WHERE run_id = ?1 ORDER BY seq ASC LIMIT ?2";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<PipelineRunLogRow>(sql, run_id, limit);
}

Result<std::int64_t> append_pipeline_run_log(const KnowledgeBase& kb, std::string_view run_id,
                                             std::string_view level, std::string_view message,
                                             std::string_view detail_json) {
    KORVU_TRY_VOID(check_kb_payload_size("pipeline_run_logs.message", message.size()));
    KORVU_TRY_VOID(check_kb_payload_size("pipeline_run_logs.detail_json", detail_json.size()));
    std::lock_guard serialised(run_append_lock(run_id));
    for (int attempt = 1;; ++attempt) {
        auto conn = KORVU_TRY(kb.connection());
        auto seq = conn->transaction([&](sqlite::Connection& c) -> Result<std::int64_t> {
            auto rows = KORVU_TRY(c.query<std::int64_t>(kAppendSql, run_id, level, message, detail_json));
            if (rows.empty()) return fail(sqlite::row_not_found());
            return rows.front();
        });
        if (seq || attempt == kAppendAttempts || !is_busy(seq.error())) return seq;
    }
}

bool looks_like_error_line(std::string_view line) {
    std::string folded(line);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string_view f(folded);
    return f.find("error") != std::string_view::npos || f.find("exception") != std::string_view::npos ||
           f.find("traceback") != std::string_view::npos || f.find(" failed ") != std::string_view::npos ||
           f.starts_with("py4j");
}

void forward_run_stdout_to_log(std::shared_ptr<const KnowledgeBase> kb, std::string run_id,
                               std::optional<int> stream_fd) {
    forward_stream(kb, run_id, stream_fd, false);
}

void forward_run_stderr_to_log(std::shared_ptr<const KnowledgeBase> kb, std::string run_id,
                               std::optional<int> stream_fd) {
    forward_stream(kb, run_id, stream_fd, true);
}

bool is_terminal_run_status(std::string_view status) {
    static constexpr std::string_view kTerminal[] = {"failed",    "blocked",    "succeeded",     "cancelled",
                                                     "completed", "dry_run_ok", "stub_completed"};
    for (auto word : kTerminal)
        if (status == word) return true;
    return false;
}

}  // namespace korvu
