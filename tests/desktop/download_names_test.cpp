/*
 * Checks how a suggested file name becomes a path in the download folder. One function cleans the
 * name without touching the disk, and the other looks in a folder for the first name not yet
 * taken. The second is tested against a real temporary directory.
 */
#include "app/shell/download_names.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace korvu {
namespace {

namespace fs = std::filesystem;

TEST(DownloadNames, SeparatorsAndControlCharactersNeverLeaveTheFolder) {
    struct Case {
        std::string suggested;
        std::string expected;
    };
    // Separators and control characters each become "_", outer spaces are dropped, and a name that
    // is empty or just dots falls back to "download".
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b/c.csv", "a_b_c.csv"},
        {"line\nbreak.csv", "line_break.csv"},
        {"  spaced.csv  ", "spaced.csv"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;
}

// Gives each test its own empty directory and removes it afterwards.
class DownloadFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/korvu-downloads-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // lookup.
    void touch(const std::string& name) { std::ofstream(dir / name) << "x"; }
    fs::path dir;
};

TEST_F(DownloadFolder, ATakenNameGetsTheFirstFreeNumberBeforeItsExtension) {
    EXPECT_EQ(free_download_path(dir, "sales.csv"), dir / "sales.csv");
    touch("sales.csv");
    EXPECT_EQ(free_download_path(dir, "sales.csv"), dir / "sales (1).csv");
    touch("sales (1).csv");
    EXPECT_EQ(free_download_path(dir, "sales.csv"), dir / "sales (2).csv");
    touch(".hidden");
    // A leading dot does not start an extension, so the number goes at the end.
    EXPECT_EQ(free_download_path(dir, ".hidden"), dir / ".hidden (1)");
    touch("noext");
    EXPECT_EQ(free_download_path(dir, "noext"), dir / "noext (1)");
}

TEST_F(DownloadFolder, ADanglingLinkCountsAsTaken) {
    // A check that follows links would report this name as free, because the target does not
    // exist.
    fs::create_symlink(dir / "missing-target", dir / "report.pdf");
    EXPECT_EQ(free_download_path(dir, "report.pdf"), dir / "report (1).pdf");
}

}  // namespace
}  // namespace korvu
