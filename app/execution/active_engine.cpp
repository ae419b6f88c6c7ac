#include "app/execution/active_engine.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "app/execution/call_threads.hpp"
#include "app/execution/deadline_watch.hpp"
#include "app/execution/query_forms.hpp"
#include "common/column_types.hpp"
#include "query_engine/sql/syntax_tree.hpp"

namespace korvu {

std::string schema_signature(const SchemaInfo& schema) {
    std::string text;
    try {
        text = to_json_text(schema_info_json(schema));
    } catch (...) {
        text.clear();
    }
    return sha256_hex(text);
}

namespace {

struct SessionDescription {
    std::optional<std::string> engine_kind;
    std::string signature;
    std::vector<std::string> table_names;
};

}  // namespace

void install_active_engine(AppState& app) {
    // Installs run one at a time, so that the description written last is that
    // of the engine installed last; queries never wait for this lock.
    static std::mutex install_mu;
    std::lock_guard install(install_mu);
    std::optional<SessionDescription> description;
    {
        std::shared_ptr<QueryEngine> engine = app.engine->snapshot();
        if (engine) {
            auto kind_name = engine->engine_kind_name();
            std::optional<std::string> kind = kind_name ? std::optional<std::string>(std::string(*kind_name))
                                                        : std::nullopt;
            SessionDescription d;
            auto schema = fetch_schema_bounded(engine, query_limits_from_env().timeout_ms);
            if (schema) {
                if (!schema->engine_kind) schema->engine_kind = kind;
                normalize_schema_types(*schema);
                d.signature = schema_signature(*schema);
                for (const auto& t : schema->tables) d.table_names.push_back(t.name);
                d.engine_kind = schema->engine_kind;
            } else {
                d.engine_kind = kind;
            }
            description = std::move(d);
        }
    }
    auto session = app.session->lock();
    if (session->epoch != std::numeric_limits<std::uint64_t>::max()) ++session->epoch;
    session->updated_at_ms = std::max<std::int64_t>(0, now_unix_ms());
    if (description) {
        session->engine_kind = std::move(description->engine_kind);
        session->schema_signature = std::move(description->signature);
        session->table_names = std::move(description->table_names);
    } else {
        session->engine_kind.reset();
        session->schema_signature.clear();
        session->table_names.clear();
    }
}

void set_active_engine(AppState& app, std::shared_ptr<QueryEngine> engine) {
    std::shared_ptr<QueryEngine> previous;
    {
        auto slot = app.engine->lock();
        previous = std::exchange(*slot, std::move(engine));
    }
    previous.reset();  // let go outside the lock: closing a session may take a moment
    install_active_engine(app);
}

std::string stale_session_message(std::uint64_t client_epoch, std::uint64_t current_epoch) {
    return fmt::format(
        "Stale analytical session (client epoch {}, current {}). Reconnect or refresh the data source.", client_epoch,
        current_epoch);
}

QueryExecutionErrorInfo engine_not_configured_error() {
    return {"engine_not_configured", "configuration", std::string(kEngineNotConfiguredMessage), false};
}

namespace {

constexpr std::uint64_t kLongestWaitMs = 10'000'000'000;  // keeps the deadline in range
constexpr std::chrono::milliseconds kCancelPoll{20};

// The answer of one engine call, shared between the caller who may stop
// waiting and the thread that runs the call to its end.
template <class T>
struct PendingCall {
    std::mutex mu;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<Result<T>> answer;
};

// One engine call with its exceptions turned into errors: an exception never
// leaves the call (nor the thread that runs it).
template <class T, class F>
Result<T> guarded_call(F& call, QueryEngine& engine, CancelToken& token) {
    try {
        return call(engine, token);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("query engine call failed with an unknown error");
    }
}

// Runs `call` and waits at most `timeout_ms` for it. No value: the time-out
// came first and `token` was cancelled, which stops this call only (another
// caller's query on the same engine runs on).
//
// An engine that stops promptly on a cancel runs the call right here, and the
// shared watchdog cancels it at the deadline. Any other engine's call runs on
// its own thread, so that the time-out can stop waiting even when the engine
// does not answer its interrupt at once.
template <class T, class F>
std::optional<Result<T>> call_bounded(const std::shared_ptr<QueryEngine>& engine, std::uint64_t timeout_ms,
                                      std::shared_ptr<CancelToken> token, F call) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::min<std::uint64_t>(timeout_ms, kLongestWaitMs));
    if (engine->stops_promptly_on_cancel()) {
        if (token->cancelled()) return Result<T>(interrupted_failure());
        DeadlineWatch watch(deadline, token);
        Result<T> answer = guarded_call<T>(call, *engine, *token);
        if (watch.finish()) return std::nullopt;
        return answer;
    }
    auto pending = std::make_shared<PendingCall<T>>();
    run_on_call_thread([pending, engine, token, call = std::move(call)]() mutable {
        Result<T> r = guarded_call<T>(call, *engine, *token);
        std::lock_guard l(pending->mu);
        pending->answer = std::move(r);
        pending->done = true;
        pending->done_cv.notify_all();
    });
    // A cancel from outside ends the wait as well: a call still waiting for the
    // engine behind another caller's query would otherwise hold its caller
    // until that query ends. Left alone, the call finds its token marked and
    // returns without running.
    std::unique_lock l(pending->mu);
    while (!pending->done) {
        if (token->cancelled()) return Result<T>(interrupted_failure());
        const auto now = Clock::now();
        if (now >= deadline) {
            l.unlock();
            token->cancel();
            return std::nullopt;
        }
        pending->done_cv.wait_until(l, std::min(deadline, now + kCancelPoll));
    }
    return std::move(*pending->answer);
}

}  // namespace

Result<SchemaInfo> fetch_schema_bounded(const std::shared_ptr<QueryEngine>& engine, std::uint64_t timeout_ms) {
    auto answer = call_bounded<SchemaInfo>(engine, timeout_ms, std::make_shared<CancelToken>(),
                                           [](QueryEngine& e, CancelToken& t) { return e.fetch_schema_cancellable(t); });
    if (!answer) return fail(query_timeout_error(timeout_ms).message);
    return std::move(*answer);
}

Result<QueryResult> run_system_query_bounded(const std::shared_ptr<QueryEngine>& engine, std::string_view sql,
                                             std::uint64_t timeout_ms) {
    auto answer = call_bounded<QueryResult>(
        engine, timeout_ms, std::make_shared<CancelToken>(),
        [text = std::string(sql)](QueryEngine& e, CancelToken& t) { return e.execute_system_query(text, t); });
    if (!answer) return fail(query_timeout_error(timeout_ms).message);
    return std::move(*answer);
}

Result<SchemaInfo> fetch_table_names_bounded(const std::shared_ptr<QueryEngine>& engine, std::uint64_t timeout_ms) {
    auto answer = call_bounded<SchemaInfo>(engine, timeout_ms, std::make_shared<CancelToken>(),
                                           [](QueryEngine& e, CancelToken& t) { return e.fetch_table_names_cancellable(t); });
    if (!answer) return fail(query_timeout_error(timeout_ms).message);
    return std::move(*answer);
}

QueryOutcome run_query_with_limits(const std::shared_ptr<QueryEngine>& engine, std::string_view sql,
                                   const QueryLimits& limits, std::shared_ptr<CancelToken> token, SqlAuthor author) {
    const ResultCaps caps{limits.row_cap, limits.byte_cap};
    auto bounded = call_bounded<CappedResultText>(
        engine, limits.timeout_ms, std::move(token),
        [text = std::string(sql), caps, author](QueryEngine& e, CancelToken& t) {
            return author == SqlAuthor::system ? e.execute_system_capped(text, caps, t)
                                               : e.execute_capped(text, caps, t);
        });
    if (!bounded) return std::unexpected(query_timeout_error(limits.timeout_ms));
    Result<CappedResultText> answer = std::move(*bounded);
    if (!answer) return std::unexpected(classify_query_error(answer.error().message()));
    return std::move(*answer);
}

QueryOutcome run_query_with_limits(const std::shared_ptr<QueryEngine>& engine, std::string_view sql) {
    return run_query_with_limits(engine, sql, query_limits_from_env());
}

QueryOutcome run_query_with_limits(const std::shared_ptr<QueryEngine>& engine, std::string_view sql,
                                   const QueryLimits& limits) {
    return run_query_with_limits(engine, sql, limits, std::make_shared<CancelToken>());
}

QueryOutcome run_system_query_with_limits(const std::shared_ptr<QueryEngine>& engine, std::string_view sql) {
    return run_query_with_limits(engine, sql, query_limits_from_env(), std::make_shared<CancelToken>(),
                                 SqlAuthor::system);
}

QueryOutcome run_checked_system_query(const std::shared_ptr<QueryEngine>& engine, std::string_view sql,
                                      const QueryLimits& limits, std::shared_ptr<CancelToken> token) {
    if (auto checked = sql::check_read_only_query(sql); !checked)
        return std::unexpected(classify_query_error(checked.error().message()));
    return run_query_with_limits(engine, sql, limits, std::move(token), SqlAuthor::system);
}

QueryOutcome run_checked_system_query(const std::shared_ptr<QueryEngine>& engine, std::string_view sql) {
    return run_checked_system_query(engine, sql, query_limits_from_env(), std::make_shared<CancelToken>());
}

}  // namespace korvu
