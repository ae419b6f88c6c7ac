#include "query_engine/postgres/postgres_engine.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "common/sql_text.hpp"
#include "common/text.hpp"
#include "query_engine/capped_result.hpp"

namespace korvu {

namespace {

using Clock = std::chrono::steady_clock;

// Type OIDs fixed by the server's catalogue (pg_type.dat); they never change.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700,
              kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184;

constexpr std::size_t kMaxConnections = 5;
constexpr auto kAcquireWait = std::chrono::seconds(30);
constexpr auto kIdleLimit = std::chrono::seconds(600);
constexpr auto kLifetime = std::chrono::seconds(1800);

std::string client_error(PGconn* conn) {
    std::string text = conn ? PQerrorMessage(conn) : "out of memory";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string result_error(const PGresult* res) {
    std::string text = PQresultErrorMessage(res);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

// "2024-01-02 03:04:05.5+05" -> "2024-01-02T03:04:05.5+05:00": a 'T' for
// the blank at 10, and ":00" after a zone of hours only. Texts of another
// shape (infinity, BC years) stay as the server wrote them. Checked a byte at
// a time: the texts are short and the answer writer asks for every cell.
struct IsoEdits {
    bool t = false;
    bool zone_minutes = false;
};

IsoEdits iso_edits(std::string_view text, bool with_zone) {
    const std::size_t n = text.size();
    IsoEdits edits;
    edits.t = n >= 19 && text[10] == ' ' && std::none_of(text.begin() + 11, text.end(), [](char c) { return c == ' '; });
    auto sign = [](char c) { return c == '+' || c == '-'; };
    edits.zone_minutes = edits.t && with_zone && n - 3 >= 19 && sign(text[n - 3]) && !sign(text[n - 2]) && !sign(text[n - 1]);
    return edits;
}

// "0044-03-15 BC" -> "0044-03-15 (BC)", "0044-03-15 12:00:00+00 BC" ->
// "0044-03-15 (BC) 12:00:00+00:00": the era where the local engine writes it,
// right after the date, so one query reads the same on either engine.
// Empty when `text` is no BC value.
std::string bc_temporal_text(std::string_view text, bool with_zone) {
    constexpr std::string_view kEra = " BC";
    if (!text.ends_with(kEra)) return {};
    const std::string_view value = text.substr(0, text.size() - kEra.size());
    const std::size_t date_end = std::min(value.find(' '), value.size());
    std::string out;
    out.reserve(text.size() + 5);
    out.append(value.substr(0, date_end)).append(" (BC)").append(value.substr(date_end));
    const std::size_t n = out.size();
    auto sign = [](char c) { return c == '+' || c == '-'; };
    if (with_zone && date_end < value.size() && n >= 3 && sign(out[n - 3]) && !sign(out[n - 2]) && !sign(out[n - 1]))
        out += ":00";
    return out;
}

std::string iso_timestamp(std::string_view text, bool with_zone) {
    if (std::string bc = bc_temporal_text(text, with_zone); !bc.empty()) return bc;
    std::string out(text);
    const IsoEdits edits = iso_edits(text, with_zone);
    if (edits.t) out[10] = 'T';
    if (edits.zone_minutes) out += ":00";
    return out;
}

bool integer_type(Oid t) { return t == kInt2 || t == kInt4 || t == kInt8; }
bool float_type(Oid t) { return t == kFloat4 || t == kFloat8 || t == kNumeric; }
//! Written as JSON text (timestamps too), so as long as the server's text.
bool temporal_type(Oid t) { return t == kDate || t == kTimestamp || t == kTimestampTz; }
bool text_type(Oid t) { return !integer_type(t) && !float_type(t) && t != kBool && !temporal_type(t); }

std::optional<std::int64_t> read_int(std::string_view s) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Whether `s` reads whole as an int64, as read_int decides: up to 18 digits
// (after a minus) always do, and only longer texts need the full reading.
bool int64_text(std::string_view s) {
    const std::size_t from = !s.empty() && s[0] == '-';
    if (s.size() > from && s.size() - from <= 18 &&
        std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(),
                    [](char c) { return static_cast<unsigned char>(c - '0') < 10; }))
        return true;
    return read_int(s).has_value();
}

std::optional<double> read_finite(std::string_view s) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A numeric too large for a double reads as out of range: it is no finite value either.
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string_view cell_text(const PGresult* res, int row, int col) {
    return {PQgetvalue(res, row, col), static_cast<std::size_t>(PQgetlength(res, row, col))};
}

//! One cell as libpq holds it: the server's text, which is empty for NULL.
struct Cell {
    std::string_view text;
    bool null = false;
};

// Room a cell needs at most outside the text types, whose room the capped
// writer measures.
std::size_t fixed_cell_bound(Oid type, const Cell& cell) {
    if (cell.null) return 4;
    const std::size_t n = cell.text.size();
    if (integer_type(type)) return std::max<std::size_t>(n, 4);
    if (float_type(type)) return std::max(json_decimal_text_bound(n), kJsonNumberBound);
    if (type == kBool) return 5;
    return n + 7;  // dates and timestamps: the quotation marks, ":00" and the era's brackets
}

// The cell as nlohmann writes the same value, at the answer's cursor.
char* write_cell(char* p, Oid type, const Cell& cell) {
    auto literal = [&p](std::string_view word) {
        std::memcpy(p, word.data(), word.size());
        return p + word.size();
    };
    if (cell.null) return literal("null");
    const std::string_view text = cell.text;
    if (integer_type(type)) return int64_text(text) ? literal(text) : literal("null");
    if (float_type(type)) {
        // Most texts the server writes are short decimals, written from
        // their digits without the round trip through a double.
        if (char* end = write_json_decimal_text(p, text)) return end;
        if (auto v = read_finite(text)) return write_json_number(p, *v);
        return literal("null");
    }
    if (type == kBool) return literal(text == "t" ? "true" : text == "f" ? "false" : "null");
    if (temporal_type(type)) {
        // The server writes dates and timestamps in ASCII: no escaping, only
        // the ISO form and the era.
        if (text.ends_with(" BC")) {
            const std::string bc = bc_temporal_text(text, type == kTimestampTz);
            *p++ = '"';
            p = literal(bc);
            *p++ = '"';
            return p;
        }
        if (type == kDate) {
            *p++ = '"';
            p = literal(text);
            *p++ = '"';
            return p;
        }
        const IsoEdits edits = iso_edits(text, type == kTimestampTz);
        *p++ = '"';
        char* at = p;
        p = literal(text);
        if (edits.t) at[10] = 'T';
        if (edits.zone_minutes) p = literal(":00");
        *p++ = '"';
        return p;
    }
    return write_json_string(p, text);
}

}  // namespace

PgSslMode pg_ssl_mode_from_text(std::string_view text) {
    const std::string lower = unicode_lower(text);
    if (lower == "disable") return PgSslMode::disable;
    if (lower == "allow") return PgSslMode::allow;
    if (lower == "require") return PgSslMode::require;
    if (lower == "verify-ca" || lower == "verify_ca") return PgSslMode::verify_ca;
    if (lower == "verify-full" || lower == "verify_full") return PgSslMode::verify_full;
    return PgSslMode::prefer;
}

std::string_view pg_ssl_mode_name(PgSslMode mode) {
    switch (mode) {
        case PgSslMode::disable: return "disable";
        case PgSslMode::allow: return "allow";
        case PgSslMode::prefer: return "prefer";
        case PgSslMode::require: return "require";
        case PgSslMode::verify_ca: return "verify-ca";
        case PgSslMode::verify_full: return "verify-full";
    }
    return "prefer";
}

Json pg_value_to_json(std::uint32_t type_oid, std::string_view text) {
    if (integer_type(type_oid)) {
        if (auto v = read_int(text)) return *v;
        return nullptr;
    }
    if (float_type(type_oid)) {
        if (auto v = read_finite(text)) return *v;
        return nullptr;
    }
    if (type_oid == kBool) {
        if (text == "t") return true;
        if (text == "f") return false;
        return nullptr;
    }
    if (type_oid == kDate) {
        if (std::string bc = bc_temporal_text(text, false); !bc.empty()) return bc;
        return std::string(text);
    }
    if (type_oid == kTimestamp) return iso_timestamp(text, false);
    if (type_oid == kTimestampTz) return iso_timestamp(text, true);
    return std::string(text);
}

// ---------------------------------------------------------------------------
// The pool: at most five connections, handed out in arrival order.

class PgPool {
public:
    explicit PgPool(const PostgresConnectionSettings& s) {
        const std::string port = std::to_string(s.port);
        add("host", s.host);
        add("port", port);
        add("dbname", s.database);
        add("user", s.username);
        add("password", s.password);
        add("sslmode", std::string(pg_ssl_mode_name(pg_ssl_mode_from_text(s.ssl_mode))));
        // Values reach JSON, which must be UTF-8, whatever the server's encoding.
        add("client_encoding", "UTF8");
        // Result cells keep one date form: ISO, whatever the role's default.
        add("options", "-c DateStyle=ISO");
        add("connect_timeout", "30");
        add("fallback_application_name", "korvudb");
    }
    ~PgPool() {
        for (auto& c : idle_) PQfinish(c.conn);
    }

    struct Conn {
        PGconn* conn = nullptr;
        Clock::time_point opened;
        Clock::time_point last_used;
    };

    //! A connection for one statement; handed back by release().
    Result<Conn> acquire() {
        std::unique_lock lock(mu_);
        const std::uint64_t ticket = next_ticket_++;
        queue_.push_back(ticket);
        const auto deadline = Clock::now() + kAcquireWait;
        const bool ready = cv_.wait_until(lock, deadline, [&] {
            return queue_.front() == ticket && (!idle_.empty() || open_ < kMaxConnections);
        });
        std::erase(queue_, ticket);
        cv_.notify_all();
        if (!ready) return fail("pool timed out while waiting for an open connection");
        while (!idle_.empty()) {
            Conn c = idle_.back();
            idle_.pop_back();
            const auto now = Clock::now();
            if (now - c.opened >= kLifetime || now - c.last_used >= kIdleLimit || !healthy(c.conn)) {
                PQfinish(c.conn);
                --open_;
                continue;
            }
            return c;
        }
        ++open_;
        lock.unlock();
        auto opened = open();
        if (!opened) {
            lock.lock();
            --open_;
            cv_.notify_all();
        }
        return opened;
    }

    //! Back to the idle list, or closed when `reuse` is false or the
    //! connection is broken or still inside a transaction.
    void release(Conn c, bool reuse = true) {
        std::lock_guard lock(mu_);
        if (!reuse || PQstatus(c.conn) != CONNECTION_OK || PQtransactionStatus(c.conn) != PQTRANS_IDLE) {
            PQfinish(c.conn);
            --open_;
        } else {
            c.last_used = Clock::now();
            idle_.push_back(c);
        }
        cv_.notify_all();
    }

    //! Takes in a connection opened by open() outside acquire().
    void adopt(Conn c) {
        std::lock_guard lock(mu_);
        ++open_;
        idle_.push_back(c);
    }

    Result<Conn> open() {
        std::vector<const char*> keys, values;
        for (const auto& [k, v] : params_) {
            keys.push_back(k.c_str());
            values.push_back(v.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
        if (!conn || PQstatus(conn) != CONNECTION_OK) {
            std::string text = client_error(conn);
            PQfinish(conn);
            return fail(std::move(text));
        }
        const auto now = Clock::now();
        return Conn{conn, now, now};
    }

private:
    void add(const char* key, std::string value) { params_.emplace_back(key, std::move(value)); }

    // Tested before it is handed out: a connection the server dropped while it
    // sat idle fails here rather than in the caller's statement.
    static bool healthy(PGconn* conn) {
        if (PQstatus(conn) != CONNECTION_OK) return false;
        PgResult r(PQexec(conn, ""));
        return r && PQresultStatus(r.get()) == PGRES_EMPTY_QUERY;
    }

    std::vector<std::pair<std::string, std::string>> params_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Conn> idle_;
    std::deque<std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
    std::size_t open_ = 0;
};

namespace {

class Lease {
public:
    Lease(PgPool& pool, PgPool::Conn c) : pool_(pool), c_(c) {}
    ~Lease() { pool_.release(c_, reuse_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PGconn* get() const { return c_.conn; }
    //! The connection is closed on release rather than handed out again.
    void retire() { reuse_ = false; }

private:
    PgPool& pool_;
    PgPool::Conn c_;
    bool reuse_ = true;
};

// The last answer of one command sent on `conn`, or the first error.
Result<PgResult> drain(PGconn* conn) {
    PgResult kept;
    std::optional<std::string> error;
    while (PGresult* r = PQgetResult(conn)) {
        PgResult owned(r);
        const auto status = PQresultStatus(r);
        if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR) {
            if (!error) error = result_error(r);
        } else {
            kept = std::move(owned);
        }
    }
    if (error) return fail(std::move(*error));
    if (!kept) return fail(client_error(conn));
    return kept;
}

// One simple command with no result worth keeping (transaction control).
Result<void> command(PGconn* conn, const char* sql) {
    PgResult r(PQexec(conn, sql));
    if (!r) return fail(client_error(conn));
    const auto status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return fail(result_error(r.get()));
    return {};
}

// Sends the statement as one unnamed prepared statement without parameters
// (the server refuses a text that holds several statements), with `token`
// able to stop it on the server, and reads its answer with `read(conn,
// cancel)`; `cancel` (null without a token) lets the reader stop it too.
template <class T, class Read>
Result<T> send_statement(PGconn* conn, std::string_view sql, CancelToken* token, Read read) {
    // libpq takes a NUL-terminated text: a NUL inside would silently cut the statement.
    if (sql.find('\0') != std::string_view::npos) return fail("SQL text contains a NUL character");
    const std::string text(sql);
    PGcancel* cancel = nullptr;
    if (token) {
        cancel = PQgetCancel(conn);
        const bool attached = token->attach([cancel] {
            char buf[256];
            if (cancel) (void)PQcancel(cancel, buf, sizeof buf);
        });
        if (!attached) {
            PQfreeCancel(cancel);
            return interrupted_failure();
        }
    }
    Result<T> out = fail(std::string());
    if (!PQsendQueryParams(conn, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        out = fail(client_error(conn));
    } else {
        out = read(conn, cancel);
    }
    if (token) {
        token->detach();
        PQfreeCancel(cancel);
        if (token->cancelled() && !out) return interrupted_failure();
    }
    return out;
}

Result<PgResult> run_statement(PGconn* conn, std::string_view sql, CancelToken* token) {
    return send_statement<PgResult>(conn, sql, token, [](PGconn* c, PGcancel*) { return drain(c); });
}

QueryResult to_query_result(const PGresult* res, CancelToken* token) {
    QueryResult out;
    const int rows = PQntuples(res);
    const int cols = PQnfields(res);
    if (rows == 0) return out;
    out.columns.reserve(static_cast<std::size_t>(cols));
    std::vector<Oid> types;
    for (int c = 0; c < cols; ++c) {
        out.columns.emplace_back(PQfname(res, c));
        types.push_back(PQftype(res, c));
    }
    out.rows.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        if (token && (r & 1023) == 0 && token->cancelled()) break;
        std::vector<Json> row;
        row.reserve(static_cast<std::size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            if (PQgetisnull(res, r, c)) {
                row.emplace_back(nullptr);
                continue;
            }
            row.push_back(pg_value_to_json(types[static_cast<std::size_t>(c)], cell_text(res, r, c)));
        }
        out.rows.push_back(std::move(row));
    }
    out.row_count = out.rows.size();
    return out;
}

// Rows written into the capped answer as libpq hands them over, one result
// at a time: a whole result (PQexec) or one row each (single-row mode).
class CappedRows {
public:
    explicit CappedRows(const ResultCaps& caps) : caps_(caps), writer_(caps) {}

    //! Writes rows [0, PQntuples) of `res`; false once a cap is met, after
    //! which no further row is wanted.
    bool take(const PGresult* res, CancelToken& token) {
        const int rows = PQntuples(res);
        if (rows == 0) return true;
        if (types_.empty()) start(res, rows);
        for (int r = 0; r < rows; ++r) {
            if ((seen_++ & 1023) == 0 && token.cancelled()) return false;
            if (!write(res, r)) return false;
        }
        return true;
    }

    CappedResultText finish() && { return std::move(writer_).finish(); }

private:
    void start(const PGresult* res, int rows) {
        const int cols = PQnfields(res);
        std::vector<std::string> names;
        for (int c = 0; c < cols; ++c) {
            names.emplace_back(PQfname(res, c));
            types_.push_back(PQftype(res, c));
            text_column_.push_back(text_type(types_.back()));
        }
        cells_.resize(static_cast<std::size_t>(cols));
        writer_.columns(names);
        // Room for the answer at once, from the sizes of the rows at hand:
        // growing a text of megabytes step by step costs more than writing it.
        // A row at a time gives one sample row, so room for a few thousand.
        const int sample = std::min(rows, 256);
        std::uint64_t bytes = 0;
        for (int r = 0; r < sample; ++r)
            for (int c = 0; c < cols; ++c) bytes += static_cast<std::uint64_t>(PQgetlength(res, r, c)) + 4;
        const std::uint64_t expected = rows == 1 ? 4096 : static_cast<std::uint64_t>(rows);
        const std::uint64_t kept = std::min<std::uint64_t>(expected, caps_.row_cap);
        const std::uint64_t want = std::min<std::uint64_t>(bytes / static_cast<std::uint64_t>(sample) * kept + 256,
                                                           caps_.byte_cap + 256);
        writer_.out().reserve(writer_.out().size() + want);
    }

    // Each cell is fetched from libpq once (its NULL flag only when the text
    // is empty) and written straight into room sized for the row.
    bool write(const PGresult* res, int r) {
        // Only text cells can be long; numbers and flags are written short.
        std::uint64_t least = 0, most = 0;
        std::size_t fixed = cells_.size();  // the commas and the closing bracket
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const int c = static_cast<int>(i);
            Cell& cell = cells_[i];
            cell.text = {PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c))};
            cell.null = cell.text.empty() && PQgetisnull(res, r, c);
            if (!text_column_[i]) {
                fixed += fixed_cell_bound(types_[i], cell);
            } else if (cell.null) {
                fixed += 4;
            } else {
                least += cell.text.size() + 2;
                most += json_string_bound(cell.text.size());
            }
        }
        const auto text = writer_.text_room(least, most, [&] {
            std::uint64_t exact = 0;
            for (std::size_t i = 0; i < cells_.size(); ++i)
                if (text_column_[i] && !cells_[i].null) exact += json_string_size(cells_[i].text);
            return exact;
        });
        if (!text) return false;
        return writer_.write_row(fixed + static_cast<std::size_t>(*text), [&](char* p) {
            for (std::size_t i = 0; i < cells_.size(); ++i) {
                if (i) *p++ = ',';
                p = write_cell(p, types_[i], cells_[i]);
            }
            return p;
        });
    }

    ResultCaps caps_;
    CappedAnswerWriter writer_;
    std::vector<Oid> types_;
    std::vector<bool> text_column_;
    std::vector<Cell> cells_;
    std::uint64_t seen_ = 0;
};

// Whether the text starts (after blanks, brackets and comments) with a word
// only a query can start with: only a query can stand in a FROM clause.
bool starts_as_query(std::string_view sql) {
    std::size_t at = skip_sql_blanks(sql, 0);
    while (at < sql.size() && sql[at] == '(') at = skip_sql_blanks(sql, at + 1);
    const auto rest = sql.substr(at);
    return std::ranges::any_of(std::initializer_list<std::string_view>{"select", "with", "values", "table"},
                               [&](std::string_view word) { return starts_with_sql_word(rest, word); });
}

// The query with the server told to stop one row past the cap, or nothing
// when the text cannot be read as one query. The closing bracket sits on its
// own line so that a comment ending the text ends before it.
std::optional<std::string> limited_query(std::string_view sql, std::uint64_t row_cap) {
    if (row_cap >= (1ull << 62) || !starts_as_query(sql)) return std::nullopt;
    while (!sql.empty() && (std::isspace(static_cast<unsigned char>(sql.back())) || sql.back() == ';')) sql.remove_suffix(1);
    return fmt::format("SELECT * FROM ({}\n) AS korvu_capped LIMIT {}", sql, row_cap + 1);
}

// Whether an error says the wrapped text is no query a FROM clause takes (a
// syntax or naming error, a data-modifying WITH, SELECT INTO): the text is
// then run as it was written, which gives its own answer or its own error.
bool refused_as_subquery(const PGresult* res) {
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    if (!state) return false;
    const std::string_view code(state);
    return code.starts_with("42") || code == "0A000";
}

// Runs one statement and writes the rows that fit `caps` as they arrive, a
// row at a time. Once a cap is met the statement is cancelled on the server
// and what is still in flight is read and dropped, unless the server stops
// by itself there (`server_stops_after` rows, from a LIMIT). `refused` is
// set, instead of an error, when the error says the text is no subquery.
Result<CappedResultText> run_capped_rows(PGconn* conn, std::string_view sql, const ResultCaps& caps,
                                         CancelToken& token, std::uint64_t server_stops_after = 0,
                                         bool* refused = nullptr) {
    CappedRows rows(caps);
    auto read = [&](PGconn* c, PGcancel* cancel) -> Result<void> {
        std::optional<std::string> error;
        bool wanted = true;  // false once a cap is met: the rest is dropped
        bool cancelled_here = false;
        std::uint64_t taken = 0;
        (void)PQsetSingleRowMode(c);
        while (PGresult* r = PQgetResult(c)) {
            PgResult owned(r);
            const auto status = PQresultStatus(r);
            if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR) {
                // The error our own stop provoked is no error of the statement.
                if (!error && !cancelled_here) {
                    if (refused && taken == 0 && refused_as_subquery(r)) *refused = true;
                    error = result_error(r);
                }
                continue;
            }
            if (!wanted || (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK)) continue;
            taken += static_cast<std::uint64_t>(PQntuples(r));
            if (!rows.take(r, token)) {
                wanted = false;
                const bool stops_by_itself = server_stops_after != 0 && taken >= server_stops_after;
                if (!token.cancelled() && cancel && !stops_by_itself) {
                    char buf[256];
                    cancelled_here = PQcancel(cancel, buf, sizeof buf) == 1;
                }
            }
        }
        if (error) return fail(std::move(*error));
        return {};
    };
    KORVU_TRY_VOID(send_statement<void>(conn, sql, &token, read));
    if (token.cancelled()) return interrupted_failure();
    return std::move(rows).finish();
}

// A query is sent with a LIMIT one row past the cap, so the server computes
// only what the answer keeps (a plan it may still run in parallel), instead
// of streaming the whole result until the cancel lands and the rows in flight
// are drained. A text the server will not take as a subquery runs as written;
// `restart` first puts a caller's transaction that the refusal aborted back.
template <class Restart>
Result<CappedResultText> run_capped_statement(PGconn* conn, std::string_view sql, const ResultCaps& caps,
                                              CancelToken& token, bool limit_on_server, Restart restart) {
    if (limit_on_server) {
        if (auto limited = limited_query(sql, caps.row_cap)) {
            bool refused = false;
            auto out = run_capped_rows(conn, *limited, caps, token, caps.row_cap + 1, &refused);
            if (!refused || token.cancelled()) return out;
            KORVU_TRY_VOID(restart(conn));
        }
    }
    return run_capped_rows(conn, sql, caps, token);
}

constexpr const char* kSchemaSql =
    "SELECT table_name, column_name, data_type, is_nullable\n"
    "             FROM information_schema.columns \n"
    "             WHERE table_schema = 'public'\n"
    "             ORDER BY table_name, ordinal_position;";

}  // namespace

PostgresEngine::PostgresEngine(std::shared_ptr<PgPool> pool) : pool_(std::move(pool)) {}
PostgresEngine::~PostgresEngine() = default;

template <class Engine>
Result<std::shared_ptr<Engine>> PostgresEngine::connect_as(const PostgresConnectionSettings& settings) {
    auto pool = std::make_shared<PgPool>(settings);
    auto first = pool->open();
    if (!first) return std::unexpected(first.error());
    // The proving connection becomes the pool's first idle one.
    pool->adopt(*first);
    return std::shared_ptr<Engine>(new Engine(std::move(pool)));
}

Result<std::shared_ptr<PostgresEngine>> PostgresEngine::connect(const PostgresConnectionSettings& settings) {
    return connect_as<PostgresEngine>(settings);
}

Result<std::shared_ptr<RedshiftEngine>> RedshiftEngine::connect(const PostgresConnectionSettings& settings) {
    return connect_as<RedshiftEngine>(settings);
}

Result<QueryResult> PostgresEngine::execute_query(std::string_view sql) {
    auto conn = KORVU_TRY(pool_->acquire());
    Lease lease(*pool_, conn);
    auto res = KORVU_TRY(run_statement(lease.get(), sql, nullptr));
    return to_query_result(res.get(), nullptr);
}

Result<QueryResult> PostgresEngine::execute_query_cancellable(std::string_view sql, CancelToken& token) {
    if (token.cancelled()) return interrupted_failure();
    auto conn = KORVU_TRY(pool_->acquire());
    Lease lease(*pool_, conn);
    auto res = KORVU_TRY(run_statement(lease.get(), sql, &token));
    auto out = to_query_result(res.get(), &token);
    if (token.cancelled()) return interrupted_failure();
    return out;
}

template <class T, class Run>
Result<T> PostgresEngine::in_read_only_run(CancelToken& token, Run run) {
    if (token.cancelled()) return interrupted_failure();
    auto conn = KORVU_TRY(pool_->acquire());
    Lease lease(*pool_, conn);
    if (auto begun = command(lease.get(), "START TRANSACTION READ ONLY"); !begun) {
        lease.retire();
        return std::unexpected(begun.error());
    }
    Result<T> out = run(lease.get());
    // Rolled back whatever happened: a read has nothing to keep, and settings
    // changed inside the transaction go with it. Session locks, listeners and
    // prepared statements survive a rollback; DISCARD ALL ends them, and a
    // connection that cannot be reset is not handed to the next caller.
    const bool rolled_back = command(lease.get(), "ROLLBACK").has_value();
    if (!rolled_back || !resets_session_with_discard() || !command(lease.get(), "DISCARD ALL")) lease.retire();
    if (!out) return out;
    if (token.cancelled()) return interrupted_failure();
    return out;
}

Result<QueryResult> PostgresEngine::execute_read_only(std::string_view sql, CancelToken& token) {
    return in_read_only_run<QueryResult>(token, [&](PGconn* conn) -> Result<QueryResult> {
        auto res = KORVU_TRY(run_statement(conn, sql, &token));
        return to_query_result(res.get(), &token);
    });
}

Result<CappedResultText> PostgresEngine::execute_capped(std::string_view sql, const ResultCaps& caps,
                                                        CancelToken& token) {
    if (token.cancelled()) return interrupted_failure();
    auto conn = KORVU_TRY(pool_->acquire());
    Lease lease(*pool_, conn);
    // A statement on its own was its own transaction: nothing to put back.
    return run_capped_statement(lease.get(), sql, caps, token, limits_capped_queries(),
                                [](PGconn*) -> Result<void> { return {}; });
}

Result<CappedResultText> PostgresEngine::execute_capped_read_only(std::string_view sql, const ResultCaps& caps,
                                                                  CancelToken& token) {
    return in_read_only_run<CappedResultText>(
        token, [&](PGconn* conn) {
            return run_capped_statement(conn, sql, caps, token, limits_capped_queries(), [](PGconn* c) -> Result<void> {
                KORVU_TRY_VOID(command(c, "ROLLBACK"));
                return command(c, "START TRANSACTION READ ONLY");
            });
        });
}

Result<SchemaInfo> PostgresEngine::fetch_schema() {
    CancelToken token;
    return fetch_schema_cancellable(token);
}

Result<SchemaInfo> PostgresEngine::fetch_schema_cancellable(CancelToken& token) {
    if (token.cancelled()) return interrupted_failure();
    auto conn = KORVU_TRY(pool_->acquire());
    Lease lease(*pool_, conn);
    auto owned = KORVU_TRY(run_statement(lease.get(), kSchemaSql, &token));
    const PGresult* res = owned.get();
    if (PQnfields(res) < 4) return fail("schema listing answered fewer than four columns");
    SchemaInfo schema;
    std::unordered_map<std::string, std::size_t> index;
    for (int r = 0; r < PQntuples(res); ++r) {
        for (int c = 0; c < 4; ++c)
            if (PQgetisnull(res, r, c))
                return fail(fmt::format("schema listing row {}: column {} is NULL, expected text", r, PQfname(res, c)));
        std::string table = PQgetvalue(res, r, 0);
        auto [it, fresh] = index.try_emplace(table, schema.tables.size());
        if (fresh) schema.tables.push_back(TableInfo{std::move(table), {}});
        ColumnInfo col;
        col.name = PQgetvalue(res, r, 1);
        col.data_type = PQgetvalue(res, r, 2);
        col.nullable = std::string_view(PQgetvalue(res, r, 3)) == "YES";
        schema.tables[it->second].columns.push_back(std::move(col));
    }
    return schema;
}

}  // namespace korvu
