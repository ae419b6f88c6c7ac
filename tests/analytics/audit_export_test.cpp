// Where the outcome audit export may write: only the file the user named,
// replaced whole on success, never the knowledge base or anything a link or
// ".." leads to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

namespace fs = std::filesystem;

// Calls the audit export command with many target paths and checks the answer, the folder and the
// file contents after each group. Refused targets must leave everything as it was, so the tests
// compare folder listings and the database size before and after. Accepted targets are written
// through a temporary file that takes the place of the target on success. The fixture opens a
// knowledge base and stores one layout snapshot, so a successful export has exactly one record to
// write and answers 1.
class AuditExport : public testsupport::CommandFixture {
protected:
    void SetUp() override {
        open_kb();
        exec("INSERT INTO layout_snapshots (snapshot_id, spec_hash, configuration, recipe_json, created_at) "
             "VALUES ('snap', 'h', '{}', '{}', '2024-01-01 00:00:00')");
    }
    // Read in binary so that the comparison sees the bytes as written.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    //! The folder's entries besides the ones a test made: a temp file left
    //! behind would show here.
    std::set<std::string> entries(const fs::path& dir) {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }
};

TEST_F(AuditExport, RefusesTargetsThatAreNotAPlainFileOfTheUsersChoice) {
    const fs::path db = dir_.path() / "knowledge.db";
    const fs::path out = dir_.path() / "out";
    fs::create_directory(out);
    // The link points at the live database. Following it would overwrite the knowledge base, so
    // the link itself has to be refused.
    fs::create_symlink(db, out / "link.jsonl");
    fs::create_directory(out / "folder.jsonl");
    // Opening a fifo for writing blocks until a reader appears, so the type check must come before
    // any open or this test would hang.
    ASSERT_EQ(::mkfifo((out / "fifo.jsonl").c_str(), 0600), 0);
    const auto db_size = fs::file_size(db);
    // Taken after all the special files exist, so a later difference can come from the exports
    // alone.
    const auto before = entries(dir_.path());

    struct Case {
        const char* name;
        std::string target;
        std::string error;
    };
    const std::string d = dir_.path().string();
    // The order of the checks shows in the messages. "../audit.jsonl" is refused for being
    // relative, not for its dots, and the path through out/.. is refused for the dots before
    // anyone asks which file it reaches. The journals are matched by name, whether or not they
    // exist at that moment.
    const std::vector<Case> cases = {
        {"the knowledge base", db.string(), "targetPath is the knowledge base or one of its journals: " + db.string()},
        {"its write-ahead log", db.string() + "-wal",
         "targetPath is the knowledge base or one of its journals: " + db.string() + "-wal"},
        {"its shared memory", db.string() + "-shm",
         "targetPath is the knowledge base or one of its journals: " + db.string() + "-shm"},
        {"its rollback journal", db.string() + "-journal",
         "targetPath is the knowledge base or one of its journals: " + db.string() + "-journal"},
        {"the knowledge base by another path", d + "/./out/../knowledge.db",
         "targetPath must not contain '..': " + d + "/./out/../knowledge.db"},
        {"a symlink to it", (out / "link.jsonl").string(),
         "targetPath is a symbolic link: " + (out / "link.jsonl").string()},
        {"relative", "audit.jsonl", "targetPath must be an absolute path: audit.jsonl"},
        {"relative upwards", "../audit.jsonl", "targetPath must be an absolute path: ../audit.jsonl"},
        {"empty", "", "targetPath must be an absolute path: "},
        {"a directory", (out / "folder.jsonl").string(),
         "targetPath is not a regular file: " + (out / "folder.jsonl").string()},
        {"a fifo", (out / "fifo.jsonl").string(), "targetPath is not a regular file: " + (out / "fifo.jsonl").string()},
        {"a folder name", d + "/", "targetPath names a folder, not a file: " + d + "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(error("export_outcome_audit_jsonl", {{"targetPath", c.target}}), c.error) << c.name;

    // Nothing was cut, followed or left behind, and the knowledge base still works.
    EXPECT_EQ(fs::file_size(db), db_size);
    EXPECT_EQ(entries(dir_.path()), before);
    // The link, the folder and the fifo are still there, and no temporary file has been left
    // beside them.
    EXPECT_EQ(entries(out), (std::set<std::string>{"link.jsonl", "folder.jsonl", "fifo.jsonl"}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM layout_snapshots"), 1);
    EXPECT_FALSE(fs::exists(dir_.path() / "audit.jsonl"));
}

TEST_F(AuditExport, AnExistingFileIsReplacedOnlyWhenTheExportSucceeds) {
    const fs::path target = dir_.path() / "audit.jsonl";
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // old content is on disk before the export.
    std::ofstream(target) << "old content\n";
    const auto before = entries(dir_.path());

    // The export fails after its first lines: the old file stays as it was.
    exec("DELETE FROM workspaces");
    // Without a workspace the export stops with an error, and the target must not have been
    // truncated by then.
    EXPECT_EQ(error("export_outcome_audit_jsonl", {{"targetPath", target.string()}}), "no workspaces exist");
    EXPECT_EQ(read(target), "old content\n");
    EXPECT_EQ(entries(dir_.path()), before) << "the temporary file is removed";

    // Putting a workspace back removes the cause of the failure, so the same target can now
    // succeed.
    exec("INSERT INTO workspaces (workspace_id, name, is_default) VALUES ('ws_default', 'Default', 1)");
    EXPECT_EQ(value("export_outcome_audit_jsonl", {{"targetPath", target.string()}}), 1);
    // The record starts at byte 0, so the old line is gone and nothing was appended to it. The
    // remaining fields are not compared.
    EXPECT_EQ(read(target).rfind(R"({"kind":"layout_snapshot","snapshotId":"snap")", 0), 0u);
    EXPECT_EQ(entries(dir_.path()), before);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The result is readable and writable by its owner alone, whatever mode the old file was
    // created with.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A new file in a folder of the user's choice.
    const fs::path fresh = dir_.path() / "new.jsonl";
    // A target that doesn't exist yet takes the same path and gives the same bytes as the replaced
    // one.
    EXPECT_EQ(value("export_outcome_audit_jsonl", {{"targetPath", fresh.string()}}), 1);
    EXPECT_EQ(read(fresh), read(target));
}

}  // namespace
}  // namespace korvu
