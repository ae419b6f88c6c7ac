// Question runs and text artifacts over the loopback bridge of a real
// `korvu_desktop --serve`, with its knowledge base in a private folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/support/serve_fixture.hpp"

namespace korvu {
namespace {

using QuestionsOverServe = testsupport::ServeFixture;

TEST_F(QuestionsOverServe, ARunIsRecordedAndAFifoIsRefusedWithoutBlockingTheBridge) {
    // Sends "Complete" on purpose: the run reads back below as "failed", so the status text is not
    // stored as it was given.
    Json recorded = invoke("record_question_run", {{"args", {{"workspace_id", "ws"}, {"question", "how many?"},
                                                             {"status", "Complete"}}}});
    ASSERT_EQ(recorded["ok"], true) << recorded.dump();
    const std::string id = recorded["value"].get<std::string>();
    Json run = invoke("get_question_run", {{"questionRunId", id}});
    EXPECT_EQ(run["value"]["status"], "failed");
    EXPECT_EQ(run["value"]["question"], "how many?");
    // The fields inside `args` are in snake case although top-level arguments such as
    // questionRunId are in camel case, so workspaceId here counts as a missing field.
    EXPECT_EQ(invoke("record_question_run", {{"args", {{"workspaceId", "ws"}, {"question", "q"}}}}),
              Json({{"ok", false},
                    {"error", "invalid args `args` for command `record_question_run`: missing field `workspace_id`"}}));

    // An ordinary open of a FIFO for reading waits until a writer appears, and none comes here. A
    // handler that opened it that way would hang this call and the listing after it.
    const std::string fifo = (dir_.path() / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(invoke("ingest_file_as_artifact", {{"filePath", fifo}}),
              Json({{"ok", false}, {"error", "Cannot read file '" + fifo + "': not a regular file"}}));
    // An answer here shows that the bridge still serves calls, and the empty list that the refused
    // file left no artifact behind.
    EXPECT_EQ(invoke("list_unstructured_artifacts", Json::object()), Json({{"ok", true}, {"value", Json::array()}}));
}

}  // namespace
}  // namespace korvu
