/*
 * Checks that SourceWatch turns changes on disk into the right list of suspect files. A test
 * writes files into a temporary folder, adds their paths to a watch, changes something and
 * compares the paths from suspects() with an expected set. Handing a suspect back through settle()
 * takes it off the list until the next change, so the order of calls matters: a suspect obtained
 * before a further change must not settle that change too.
 */
#include "query_engine/duckdb/source_watch.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "../fixtures.hpp"

namespace korvu {
namespace {

namespace fs = std::filesystem;
using duck::SourceWatch;

// Compares as a set, so the expectations do not depend on the order in which suspects are
// reported.
std::set<std::string> paths(const std::vector<SourceWatch::Suspect>& suspects) {
    std::set<std::string> out;
    for (const auto& s : suspects) out.insert(s.path);
    return out;
}

// Reported, compared and found unchanged: what a listing does with a file
// that was only read.
void settle_all(SourceWatch& watch) {
    for (const auto& s : watch.suspects()) watch.settle(s);
}

// Two files in a folder two levels below the test's own folder; each case
// changes things in its own way and names which files must be suspect.
TEST(SourceWatch, EveryKindOfChangeMakesItsFilesSuspect) {
    struct Case {
        const char* name;
        std::function<void(const std::string& root)> change;
        std::set<std::string> suspect;  // relative to the root
    };
    const std::vector<Case> cases = {
        {"nothing happened", [](const std::string&) {}, {}},
        {"rewritten in place", [](const std::string& r) { test::write_text(r + "/x/d/a.csv", "id\n2\n"); },
         {"x/d/a.csv"}},
        {"only its time stamp moved",
         [](const std::string& r) {
             // UTIME_OMIT leaves the access time alone; the modification time becomes 1,000,000
             // seconds after the epoch, in January 1970. The content stays the same and the time
             // moves backwards, yet the file must be suspect.
             const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, (r + "/x/d/a.csv").c_str(), times, 0), 0);
         },
         {"x/d/a.csv"}},
        {"replaced by a rename over it",
         [](const std::string& r) {
             // Writing under another name first means that a.csv itself is not written to: the
             // rename puts a different file under the watched name.
             test::write_text(r + "/x/d/new.tmp", "id\n3\n");
             fs::rename(r + "/x/d/new.tmp", r + "/x/d/a.csv");
         },
         {"x/d/a.csv"}},
        {"removed", [](const std::string& r) { fs::remove(r + "/x/d/b.csv"); }, {"x/d/b.csv"}},
        {"a neighbour written", [](const std::string& r) { test::write_text(r + "/x/d/other.csv", "z\n"); }, {}},
        {"its folder swapped for another",
         [](const std::string& r) {
             // The old files live on under x/old. The watched paths now lead to a new a.csv and to
             // no b.csv, so both are suspect.
             fs::rename(r + "/x/d", r + "/x/old");
             fs::create_directories(r + "/x/d");
             test::write_text(r + "/x/d/a.csv", "id\n4\n");
         },
         {"x/d/a.csv", "x/d/b.csv"}},
        {"a folder above swapped for another",
         [](const std::string& r) {
             // Nothing inside d is touched here; the watched paths change their meaning because of
             // a rename one level further up.
             fs::rename(r + "/x", r + "/y");
             fs::create_directories(r + "/x/d");
             test::write_text(r + "/x/d/a.csv", "id\n5\n");
         },
         {"x/d/a.csv", "x/d/b.csv"}},
        {"a neighbour whose name begins the file's",
         [](const std::string& r) { test::write_text(r + "/x/d/a.cs", "q"); }, {}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string root = fs::canonical(dir.path()).string();
        fs::create_directories(root + "/x/d");
        for (const char* f : {"/x/d/a.csv", "/x/d/b.csv"}) test::write_text(root + f, "id\n1\n");
        SourceWatch watch;
        watch.add(root + "/x/d/a.csv");
        watch.add(root + "/x/d/b.csv");
        // Clears whatever adding the files may have reported, so that later suspects can come from
        // the case's change alone.
        settle_all(watch);
        ASSERT_TRUE(watch.suspects().empty()) << c.name << ": a settled file is not suspect";
        c.change(root);
        std::set<std::string> expected;
        for (const auto& f : c.suspect) expected.insert(root + "/" + f);
        EXPECT_EQ(paths(watch.suspects()), expected) << c.name;
        // Suspects stay until compared and settled.
        EXPECT_EQ(paths(watch.suspects()), expected) << c.name << ", asked again";
    }
}

TEST(SourceWatch, ASecondChangeAfterSettlingIsSeenAgain) {
    test::TempDir dir;
    const std::string file = fs::canonical(dir.path()).string() + "/a.csv";
    test::write_text(file, "id\n1\n");
    SourceWatch watch;
    watch.add(file);
    // The three texts have the same length as the one before them, so a change cannot be told by
    // file size. Rounds 1 and 2 show that settling does not end the watching.
    for (int round = 0; round < 3; ++round) {
        test::write_text(file, "id\n" + std::to_string(round) + "\n");
        auto first = watch.suspects();
        ASSERT_EQ(paths(first), std::set<std::string>{file}) << round;
        watch.settle(first.front());
        EXPECT_TRUE(watch.suspects().empty()) << round;
    }
}

TEST(SourceWatch, AReportBetweenAskingAndSettlingKeepsTheFileSuspect) {
    test::TempDir dir;
    const std::string file = fs::canonical(dir.path()).string() + "/a.csv";
    test::write_text(file, "id\n1\n");
    SourceWatch watch;
    watch.add(file);
    test::write_text(file, "id\n2\n");
    const auto asked = watch.suspects();  // one caller compares the file ...
    ASSERT_EQ(asked.size(), 1u);
    test::write_text(file, "id\n3\n");
    (void)watch.suspects();  // ... while another one takes the next report
    // The settled copy dates from before the third write. If it cleared the file, that write would
    // go unnoticed, because its report was already taken by the other call.
    watch.settle(asked.front());
    EXPECT_EQ(paths(watch.suspects()), std::set<std::string>{file});
}

TEST(SourceWatch, FilesThatCannotBeWatchedAreSuspectOnEveryCall) {
    test::TempDir dir;
    const std::string root = fs::canonical(dir.path()).string();
    const std::vector<std::string> unwatchable = {
        root + "/no-such-folder/a.csv",  // no folder to watch
        "relative/a.csv",                // not an absolute path
    };
    SourceWatch watch;
    for (const auto& f : unwatchable) watch.add(f);
    for (int call = 0; call < 2; ++call) {
        const auto suspects = watch.suspects();
        EXPECT_EQ(paths(suspects), std::set<std::string>(unwatchable.begin(), unwatchable.end())) << call;
        // Settling has no lasting effect on these files: the second round expects the same two
        // paths again.
        for (const auto& s : suspects) watch.settle(s);
    }
}

}  // namespace
}  // namespace korvu
