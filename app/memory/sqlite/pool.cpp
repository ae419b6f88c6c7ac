#include "app/memory/sqlite/pool.hpp"

#include <algorithm>
#include <thread>

namespace korvu::sqlite {

using Clock = std::chrono::steady_clock;

std::size_t default_pool_size() { return std::max<std::size_t>(5, std::thread::hardware_concurrency()); }
std::size_t default_reader_count() { return 4 * default_pool_size(); }

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
        created_ = other.created_;
        read_only_ = other.read_only_;
    }
    return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() {
    if (pool_ && conn_) pool_->give_back(std::move(conn_), created_, read_only_);
    pool_.reset();
    conn_.reset();
}

Pool::Pool(std::filesystem::path path, PoolOptions options)
    : path_(std::move(path)), options_(std::move(options)), watch_(options_.watched_tables) {
    writers_.max = std::max<std::size_t>(1, options_.max_connections);
    readers_.read_only = true;
    readers_.max = std::max<std::size_t>(1, options_.max_readers);
}

Result<std::shared_ptr<Pool>> Pool::open(const std::filesystem::path& path, PoolOptions options) {
    auto pool = std::make_shared<Pool>(path, std::move(options));
    auto first = KORVU_TRY(pool->open_connection(false));
    auto now = Clock::now();
    pool->writers_.idle.push_back(Idle{std::move(first), now, now});
    pool->writers_.open = 1;
    return pool;
}

Result<std::unique_ptr<Connection>> Pool::open_connection(bool read_only) {
    auto conn = KORVU_TRY(Connection::open(path_));
    if (read_only) KORVU_TRY_VOID(conn->execute_batch("PRAGMA query_only = ON"));
    // Only a connection that can write can change a watched table.
    else conn->watch(&watch_);
    return conn;
}

std::size_t Pool::open_connections() {
    std::lock_guard lock(mutex_);
    return writers_.open;
}

Result<PooledConnection> Pool::acquire() { return acquire_from(writers_); }
Result<PooledConnection> Pool::acquire_read() { return acquire_from(readers_); }

void Pool::wake_first(Lane& lane) {
    if (!lane.waiters.empty() && can_serve(lane)) lane.waiters.front()->cv.notify_one();
}

Result<PooledConnection> Pool::acquire_from(Lane& lane) {
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + options_.acquire_timeout;
    // A newcomer goes behind those already waiting, even when a connection is
    // free this instant: it is theirs.
    Waiter self;
    bool queued = false;
    if (!lane.waiters.empty() || !can_serve(lane)) {
        lane.waiters.push_back(&self);
        queued = true;
    }
    for (;;) {
        if ((!queued || lane.waiters.front() == &self) && can_serve(lane)) break;
        if (self.cv.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
            if (lane.waiters.front() == &self && can_serve(lane)) break;
            const bool was_first = lane.waiters.front() == &self;
            lane.waiters.erase(std::find(lane.waiters.begin(), lane.waiters.end(), &self));
            if (was_first) wake_first(lane);
            return fail("pool timed out while waiting for an open connection");
        }
    }
    if (queued) lane.waiters.pop_front();

    // Close what has grown too old or idle too long; take the most recently
    // used of the rest.
    auto now = Clock::now();
    std::unique_ptr<Connection> conn;
    Clock::time_point created{};
    while (!lane.idle.empty()) {
        Idle item = std::move(lane.idle.back());
        lane.idle.pop_back();
        if (now - item.last_used >= options_.idle_timeout || now - item.created >= options_.max_lifetime) {
            --lane.open;
            continue;  // closed when `item` goes
        }
        conn = std::move(item.conn);
        created = item.created;
        break;
    }
    if (!conn) ++lane.open;  // the slot is ours while we open outside the lock
    // What is left may serve the next in line.
    wake_first(lane);
    lock.unlock();

    if (conn && !conn->ping()) conn.reset();  // a broken one is replaced in its slot
    if (!conn) {
        auto fresh = open_connection(lane.read_only);
        if (!fresh) {
            std::lock_guard relock(mutex_);
            --lane.open;
            wake_first(lane);
            return fail(std::move(fresh).error());
        }
        conn = std::move(*fresh);
        created = Clock::now();
    }
    return PooledConnection(shared_from_this(), std::move(conn), created, lane.read_only);
}

void Pool::give_back(std::unique_ptr<Connection> conn, Clock::time_point created, bool read_only) {
    // A connection left inside a transaction (a body that neither committed
    // nor rolled back) must not carry that transaction to its next borrower.
    if (!conn->autocommit()) {
        (void)conn->execute_batch("ROLLBACK");
        if (!conn->autocommit()) conn.reset();
    }
    Lane& lane = read_only ? readers_ : writers_;
    std::lock_guard lock(mutex_);
    if (conn) {
        lane.idle.push_back(Idle{std::move(conn), created, Clock::now()});
    } else {
        --lane.open;
    }
    wake_first(lane);
}

}  // namespace korvu::sqlite
