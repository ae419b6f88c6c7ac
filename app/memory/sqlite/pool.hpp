#pragma once
// The connection pool of the knowledge base: at most five connections to one
// file, no minimum. A borrowed connection goes back to the pool when its guard
// ends; waiting borrowers are served in arrival order.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/memory/sqlite/connection.hpp"
#include "app/util/result.hpp"

namespace korvu::sqlite {

struct PoolOptions {
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
    std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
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
                     std::chrono::steady_clock::time_point created)
        : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}
    void release();

    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
    std::chrono::steady_clock::time_point created_{};
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    //! Builds the pool and opens its first connection (creating the file when
    //! it is missing); fails with SQLite's error when that connection fails.
    static Result<std::shared_ptr<Pool>> open(const std::filesystem::path& path, PoolOptions options = {});

    //! A connection, tested before it is handed out; fails when none is free
    //! within the acquire timeout.
    Result<PooledConnection> acquire();

    const std::filesystem::path& path() const { return path_; }
    //! Connections currently open (borrowed or idle).
    std::size_t open_connections();

    Pool(std::filesystem::path path, PoolOptions options) : path_(std::move(path)), options_(options) {}

private:
    friend class PooledConnection;
    struct Idle {
        std::unique_ptr<Connection> conn;
        std::chrono::steady_clock::time_point created;
        std::chrono::steady_clock::time_point last_used;
    };

    void give_back(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point created);

    std::filesystem::path path_;
    PoolOptions options_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Idle> idle_;
    std::deque<std::uint64_t> waiters_;  //!< tickets of waiting borrowers, oldest first
    std::uint64_t next_ticket_ = 0;
    std::size_t open_ = 0;  //!< connections borrowed or idle, plus those being opened
};

}  // namespace korvu::sqlite
