// A process killed in the middle of a write transaction leaves a sound file
// that holds all or none of that transaction.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/memory/knowledge_base.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu {
namespace {

constexpr int kRows = 5000;

// In the child: one transaction of kRows inserts; writes one byte to `ready`
// after `signal_after` rows (or after the commit when it is kRows), then waits
// to be killed.
[[noreturn]] void child_writer(const std::filesystem::path& path, int ready, int signal_after) {
    auto kb = KnowledgeBase::open(path);
    if (!kb) _exit(2);
    auto conn = (*kb)->connection();
    if (!conn) _exit(3);
    auto signal_parent = [&] {
        char b = 1;
        (void)!write(ready, &b, 1);
    };
    auto r = (*conn)->transaction([&](sqlite::Connection& c) -> Result<void> {
        for (int i = 0; i < kRows; ++i) {
            KORVU_TRY(c.execute("INSERT INTO knowledge (term, definition) VALUES (?1, ?2)", "term" + std::to_string(i),
                                std::string(200, 'd')));
            if (i + 1 == signal_after) {
                signal_parent();
                for (;;) pause();
            }
        }
        return {};
    });
    if (!r) _exit(4);
    signal_parent();
    for (;;) pause();
}

TEST(KnowledgeBaseCrash, KilledWriterLeavesAllOrNothing) {
    struct Case {
        const char* name;
        int signal_after;
        std::int64_t expected_rows;
    };
    const Case cases[] = {
        {"killed before commit", kRows / 2, 0},
        {"killed after commit", kRows + 1, kRows},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        korvu::testing::TempDir dir;
        auto path = dir.path() / "knowledge.db";
        ASSERT_TRUE(KnowledgeBase::open(path));  // the schema exists before the child writes
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            child_writer(path, fds[1], k.signal_after);
        }
        close(fds[1]);
        char b = 0;
        ASSERT_EQ(read(fds[0], &b, 1), 1) << "the writer ended before it was ready";
        close(fds[0]);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        auto kb = KnowledgeBase::open(path);  // a hot journal is rolled back here
        ASSERT_TRUE(kb) << kb.error().message();
        auto conn = (*kb)->connection();
        ASSERT_TRUE(conn);
        EXPECT_EQ(*(*conn)->query_one<std::string>("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(*(*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM knowledge"), k.expected_rows);
    }
}

}  // namespace
}  // namespace korvu
