#pragma once
// The connection pool of the knowledge base: two lanes of connections to one
// file, both sized to the machine, no minimum. The read-write lane serves every
// store operation; the read lane hands out connections that refuse writes, which
// the write-ahead log lets run beside a writer. A borrowed connection goes back
// to its lane when its guard ends; waiting borrowers are served in arrival order
// and a connection given back wakes only the borrower first in line.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/sqlite/connection.hpp"
#include "common/result.hpp"

namespace korvu::sqlite {

//! Read-write connections when the options do not say: one per hardware
//! thread, never fewer than five. Writers take turns at the file's lock anyway.
std::size_t default_pool_size();
//! Read connections when the options do not say: four per hardware thread.
//! Readers never wait for each other, but a borrower that the scheduler puts
//! aside keeps its connection, so one per core leaves callers queueing behind
//! readers that are not running.
std::size_t default_reader_count();

struct PoolOptions {
    std::size_t max_connections = default_pool_size();  //!< read-write lane
    std::size_t max_readers = default_reader_count();   //!< read lane
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
    std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
    //! Tables whose commits the pool counts (see Pool::table_generation).
    std::vector<std::string> watched_tables;
};

class Pool;

//! A connection borrowed from the pool; returns it when destroyed.
class PooledConnection {
public:
    PooledConnection() = default;
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&& other) noexcept;
    ~PooledConnection();

    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

private:
    friend class Pool;
    PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn,
                     std::chrono::steady_clock::time_point created, bool read_only)
        : pool_(std::move(pool)), conn_(std::move(conn)), created_(created), read_only_(read_only) {}
    void release();

    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
    std::chrono::steady_clock::time_point created_{};
    bool read_only_ = false;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    //! Builds the pool and opens its first connection (creating the file when
    //! it is missing); fails with SQLite's error when that connection fails.
    static Result<std::shared_ptr<Pool>> open(const std::filesystem::path& path, PoolOptions options = {});

    //! A read-write connection, tested before it is handed out; fails when none
    //! is free within the acquire timeout.
    Result<PooledConnection> acquire();
    //! The same from the read lane: the connection refuses every write.
    Result<PooledConnection> acquire_read();

    //! Raised after every commit that changed a row of the watched `table`
    //! (0 for a table that is not watched). Whatever is read after the value
    //! was taken is at least as new as that commit.
    std::uint64_t table_generation(std::string_view table) const { return watch_.generation(table); }

    const std::filesystem::path& path() const { return path_; }
    //! Connections currently open (borrowed or idle) in the read-write lane.
    std::size_t open_connections();

    Pool(std::filesystem::path path, PoolOptions options);

private:
    friend class PooledConnection;
    struct Idle {
        std::unique_ptr<Connection> conn;
        std::chrono::steady_clock::time_point created;
        std::chrono::steady_clock::time_point last_used;
    };
    //! A borrower waiting in line, woken by itself alone.
    struct Waiter {
        std::condition_variable cv;
    };
    struct Lane {
        bool read_only = false;
        std::size_t max = 0;
        std::deque<Idle> idle;
        std::deque<Waiter*> waiters;  //!< oldest first
        std::size_t open = 0;         //!< borrowed or idle, plus those being opened
    };

    Result<PooledConnection> acquire_from(Lane& lane);
    Result<std::unique_ptr<Connection>> open_connection(bool read_only);
    //! True when a borrower could be served now (an idle connection or room for one).
    static bool can_serve(const Lane& lane) { return !lane.idle.empty() || lane.open < lane.max; }
    //! Wakes the first in line when there is something for it.
    static void wake_first(Lane& lane);
    void give_back(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point created, bool read_only);

    std::filesystem::path path_;
    PoolOptions options_;
    TableWatch watch_;
    std::mutex mutex_;
    Lane writers_;
    Lane readers_;
};

}  // namespace korvu::sqlite
