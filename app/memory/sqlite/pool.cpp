#include "app/memory/sqlite/pool.hpp"

#include <algorithm>

namespace korvu::sqlite {

using Clock = std::chrono::steady_clock;

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
        created_ = other.created_;
    }
    return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() {
    if (pool_ && conn_) pool_->give_back(std::move(conn_), created_);
    pool_.reset();
    conn_.reset();
}

Result<std::shared_ptr<Pool>> Pool::open(const std::filesystem::path& path, PoolOptions options) {
    auto pool = std::make_shared<Pool>(path, options);
    auto first = KORVU_TRY(Connection::open(path));
    auto now = Clock::now();
    pool->idle_.push_back(Idle{std::move(first), now, now});
    pool->open_ = 1;
    return pool;
}

std::size_t Pool::open_connections() {
    std::lock_guard lock(mutex_);
    return open_;
}

Result<PooledConnection> Pool::acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    waiters_.push_back(ticket);
    const auto deadline = Clock::now() + options_.acquire_timeout;
    for (;;) {
        if (waiters_.front() == ticket) {
            // Close what has grown too old or idle too long; take the most
            // recently used of the rest.
            auto now = Clock::now();
            std::unique_ptr<Connection> conn;
            Clock::time_point created{};
            while (!idle_.empty()) {
                Idle item = std::move(idle_.back());
                idle_.pop_back();
                if (now - item.last_used >= options_.idle_timeout || now - item.created >= options_.max_lifetime) {
                    --open_;
                    continue;  // closed when `item` goes
                }
                conn = std::move(item.conn);
                created = item.created;
                break;
            }
            if (conn || open_ < options_.max_connections) {
                if (!conn) ++open_;  // the slot is ours while we open outside the lock
                waiters_.pop_front();
                changed_.notify_all();
                lock.unlock();
                if (conn && !conn->ping()) conn.reset();  // a broken one is replaced in its slot
                if (!conn) {
                    auto fresh = Connection::open(path_);
                    if (!fresh) {
                        std::lock_guard relock(mutex_);
                        --open_;
                        changed_.notify_all();
                        return fail(std::move(fresh).error());
                    }
                    conn = std::move(*fresh);
                    created = Clock::now();
                }
                return PooledConnection(shared_from_this(), std::move(conn), created);
            }
        }
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
            waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
            changed_.notify_all();
            return fail("pool timed out while waiting for an open connection");
        }
    }
}

void Pool::give_back(std::unique_ptr<Connection> conn, Clock::time_point created) {
    // A connection left inside a transaction (a body that neither committed
    // nor rolled back) must not carry that transaction to its next borrower.
    if (!conn->autocommit()) {
        (void)conn->execute_batch("ROLLBACK");
        if (!conn->autocommit()) conn.reset();
    }
    std::lock_guard lock(mutex_);
    if (conn) {
        idle_.push_back(Idle{std::move(conn), created, Clock::now()});
    } else {
        --open_;
    }
    changed_.notify_all();
}

}  // namespace korvu::sqlite
