// Text artifacts and the corpus search through the dispatcher, on a knowledge
// base and text files in a private folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/digest.hpp"
#include "tests/commands/fixture.hpp"

namespace korvu {
namespace {

// Adds helpers for writing files and ingesting text to the shared command fixture. Both ingest
// helpers merge `extra` last, so a test can add an argument or replace one of the defaults.
class DocumentCommands : public command_tests::CommandFixture {
protected:
    std::string write(const std::string& relative, const std::string& text) {
        const auto path = dir_.path() / "files" / relative;
        // Lets a test use names such as "a/notes.txt" without preparing the folder first.
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before the path is returned. Binary mode keeps the byte counts and digests exact.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    Json ingest(const std::string& path, Json extra = Json::object()) {
        Json args = {{"filePath", path}};
        args.update(extra);
        return value("ingest_file_as_artifact", args);
    }
    Json ingest_text(const std::string& id, const std::string& body, Json extra = Json::object()) {
        Json input = {{"artifactId", id}, {"title", "t"}, {"mimeType", "text/plain"}, {"sourceUri", "u"},
                      {"bodyText", body}};
        input.update(extra);
        return value("unstructured_ingest_text", {{"input", input}});
    }
    std::vector<std::string> chunk_texts(const std::string& id) {
        std::vector<std::string> out;
        auto conn = kb_->connection();
        auto rows = (*conn)->query<std::string>(
            "SELECT text FROM unstructured_chunks WHERE artifact_id = ?1 ORDER BY chunk_index", id);
        // A failed query gives the same empty list as a document without chunks.
        return rows ? *rows : out;
    }
    std::int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table); }
};

TEST_F(DocumentCommands, AFileIsNamedByItsStemAndTypedByItsExactSuffix) {
    open_kb();
    // The suffix is compared with case, so ".MD" is plain text and not markdown. The id takes the
    // stem with its blank turned into an underscore, while the title keeps the full file name. The
    // 15 bytes are 9 for the heading, 2 newlines and 4 for "body".
    const std::string path = write("My File.MD", "# Heading\n\nbody");
    Json row = ingest(path);
    EXPECT_EQ(row["artifactId"], "file_My_File");
    EXPECT_EQ(row["mimeType"], "text/plain");
    EXPECT_EQ(row["title"], "My File.MD");
    EXPECT_EQ(row["sourceUri"], path);
    EXPECT_EQ(row["byteLength"], 15);
    EXPECT_EQ(row["sha256"], sha256_hex("# Heading\n\nbody"));
    EXPECT_EQ(scalar<std::string>("SELECT status FROM unstructured_index_jobs WHERE job_id = 'job_file_My_File'"),
              "completed");

    // Only the last suffix is cut, so the stem is "report.tar" and its dot stays in the id. An
    // empty title that was given explicitly is kept and not replaced by the file name.
    Json md = ingest(write("report.tar.md", "x"), {{"title", ""}});
    EXPECT_EQ(md["artifactId"], "file_report.tar");
    EXPECT_EQ(md["mimeType"], "text/markdown");
    EXPECT_EQ(md["title"], "");
}

TEST_F(DocumentCommands, SameStemFromAnotherPathKeepsBothArtifacts) {
    open_kb();
    const std::string a = write("a/notes.txt", "first text");
    const std::string b = write("b/notes.md", "second text");
    Json first = ingest(a);
    Json second = ingest(b);
    EXPECT_EQ(first["artifactId"], "file_notes");
    // The stem is already taken by another path, so the id gets the first eight hex digits of the
    // digest of the path. Hashing the content instead would give the file a new id whenever it was
    // edited.
    EXPECT_EQ(second["artifactId"], "file_notes_" + sha256_hex(b).substr(0, 8));
    EXPECT_EQ(count("unstructured_artifacts"), 2);

    // Each file updates its own artifact when ingested again.
    std::ofstream(a, std::ios::binary | std::ios::trunc) << "first, revised";
    // The same path finds its artifact again: id and creation time stay, and the chunks are
    // replaced by those of the new text.
    Json again = ingest(a);
    EXPECT_EQ(again["artifactId"], "file_notes");
    EXPECT_EQ(again["createdAt"], first["createdAt"]);
    EXPECT_EQ(chunk_texts("file_notes"), std::vector<std::string>{"first, revised"});
    // The second file must come back to its suffixed id, neither taking over "file_notes" nor
    // creating a third artifact.
    EXPECT_EQ(ingest(b)["artifactId"], second["artifactId"]);
    EXPECT_EQ(chunk_texts(second["artifactId"].get<std::string>()), std::vector<std::string>{"second text"});
    EXPECT_EQ(count("unstructured_artifacts"), 2);
}

TEST_F(DocumentCommands, UnreadablePathsFailBeforeTheKnowledgeBase) {
    const std::string fifo = (dir_.path() / "pipe").string();
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // does here, so the command has to reject it by file type or the test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // E9 is the Latin-1 letter; in UTF-8 it starts a longer sequence, so alone at the end of the
    // text it is invalid.
    const std::string bad = write("latin1.txt", std::string("caf\xe9", 4));
    const std::string missing = (dir_.path() / "none.txt").string();
    struct Case { std::string path; std::string reason; };
    for (const auto& c : std::vector<Case>{{fifo, "not a regular file"},
                                           {"files/notes.txt", "the path must be absolute"},
                                           {bad, "stream did not contain valid UTF-8"},
                                           {missing, "No such file or directory"},
                                           {dir_.path().string(), "not a regular file"}}) {
        EXPECT_EQ(error("ingest_file_as_artifact", {{"filePath", c.path}}),
                  "Cannot read file '" + c.path + "': " + c.reason);
    }
    // The knowledge base was never opened, and just this readable file gets as far as that error.
    // The cases above therefore failed while reading.
    EXPECT_EQ(error("ingest_file_as_artifact", {{"filePath", write("ok.txt", "fine")}}),
              "Knowledge base not initialized");
    // The argument is rejected before the path is looked at, so nothing is said about "/x".
    EXPECT_EQ(error("ingest_file_as_artifact", {{"filePath", "/x"}, {"maxChunkChars", -1}}),
              "invalid args `maxChunkChars` for command `ingest_file_as_artifact`: invalid value: integer `-1`, "
              "expected usize");
}

TEST_F(DocumentCommands, ChunkLengthsAreHeldBetween64And8192) {
    open_kb();
    const std::string body(20000, 'a');
    struct Case { Json max; std::size_t first; std::size_t count; };
    // The expected counts are 20000 divided by the length, rounded up: at 64 there are 312 full
    // chunks and one of 32, at 8192 two full ones and one of 3616, and at the default of 512 there
    // are 39 and one of 32. A requested 0 or 10 is raised to 64, and 100000 is lowered to 8192.
    for (const auto& c : std::vector<Case>{{0, 64, 313}, {10, 64, 313}, {100000, 8192, 3}, {nullptr, 512, 40}}) {
        Json extra = Json::object();
        // A null in the table means that the argument is left out, which selects the default
        // length.
        if (!c.max.is_null()) extra["maxChunkChars"] = c.max;
        // The same id is used in each round, so the exact counts also show that earlier chunks are
        // removed: going from 313 chunks to 3 leaves no remainder.
        ingest_text("doc", body, extra);
        auto texts = chunk_texts("doc");
        ASSERT_EQ(texts.size(), c.count) << c.max.dump();
        EXPECT_EQ(texts.front().size(), c.first);
        // Chunk ids are the artifact id, a `#` and the index counted from zero, so index 1 is the
        // second chunk.
        EXPECT_EQ(scalar<std::string>("SELECT chunk_id FROM unstructured_chunks WHERE chunk_index = 1"), "doc#1");
    }
    // Blank text: no chunk, the earlier ones gone, the job still completed.
    Json blank = ingest_text("doc", "  \n ");
    EXPECT_EQ(blank["byteLength"], 4);
    EXPECT_TRUE(chunk_texts("doc").empty());
    EXPECT_EQ(scalar<std::string>("SELECT status FROM unstructured_index_jobs WHERE artifact_id = 'doc'"), "completed");
}

TEST_F(DocumentCommands, AFailingChunkWriteChangesNothing) {
    open_kb();
    Json before = ingest_text("doc", "good words");
    // Refuses only chunks containing "boom", so "good words" stays valid and the failure comes
    // from the chunk insert, not from the artifact or the job.
    exec("CREATE TRIGGER refuse_chunk BEFORE INSERT ON unstructured_chunks WHEN NEW.text LIKE '%boom%' "
         "BEGIN SELECT RAISE(ABORT, 'chunk refused'); END");
    EXPECT_EQ(error("unstructured_ingest_text",
                    {{"input", {{"artifactId", "doc"}, {"title", "new"}, {"mimeType", "m"}, {"sourceUri", "u"},
                                {"bodyText", "boom"}}}}),
              "chunk refused");
    // The old title, digest and chunks must all survive, which requires artifact, chunks and job
    // to be written as one unit that is undone together.
    EXPECT_EQ(scalar<std::string>("SELECT title FROM unstructured_artifacts WHERE artifact_id = 'doc'"), "t");
    EXPECT_EQ(scalar<std::string>("SELECT sha256 FROM unstructured_artifacts WHERE artifact_id = 'doc'"),
              before["sha256"].get<std::string>());
    EXPECT_EQ(chunk_texts("doc"), std::vector<std::string>{"good words"});

    // The same holds for a new artifact: the two counts of 1 belong to "doc", so the refused file
    // left neither an artifact nor a job.
    EXPECT_EQ(error("ingest_file_as_artifact", {{"filePath", write("boom.txt", "boom")}}), "chunk refused");
    EXPECT_EQ(count("unstructured_artifacts"), 1);
    EXPECT_EQ(count("unstructured_index_jobs"), 1);
}

TEST_F(DocumentCommands, AnOversizedTitleOrSourceWritesNothing) {
    open_kb();
    // One byte more than 256 KiB.
    const std::string big(262145, 't');
    EXPECT_EQ(error("ingest_file_as_artifact", {{"filePath", write("notes.txt", "x")}, {"title", big}}),
              command_tests::guard_message("unstructured_artifacts.title", big.size()));
    EXPECT_EQ(error("unstructured_ingest_text",
                    {{"input", {{"artifactId", "a"}, {"title", "t"}, {"mimeType", "m"}, {"sourceUri", big},
                                {"bodyText", "x"}}}}),
              command_tests::guard_message("unstructured_artifacts.source_uri", big.size()));
    // Counts cannot be negative, so a sum of zero means that all three tables are empty.
    EXPECT_EQ(count("unstructured_artifacts") + count("unstructured_chunks") + count("unstructured_index_jobs"), 0);
}

TEST_F(DocumentCommands, ListingAndCorpusSearchHoldTheirLimits) {
    open_kb();
    EXPECT_EQ(value("list_unstructured_artifacts"), Json::array());
    for (int i = 0; i < 3; ++i) ingest_text("a" + std::to_string(i), "x");
    struct Case { Json limit; std::size_t count; };
    // A limit below 1 is raised to 1, a missing one is enough for all three rows, and 1000 is
    // accepted without an error.
    for (const auto& c : std::vector<Case>{{nullptr, 3}, {0, 1}, {-5, 1}, {1000, 3}})
        EXPECT_EQ(value("list_unstructured_artifacts", c.limit.is_null() ? Json::object() : Json{{"limit", c.limit}})
                      .size(),
                  c.count);

    // The texts are chosen so that treating `%`, `_` or the backslash as pattern characters would
    // give wrong hits: "5%" would find "50% off" and "a_b" would find "axb here". The search has
    // to take them literally.
    ingest_text("lit", "50% off\n\n", {{"maxChunkChars", 64}});
    ingest_text("u1", "a_b here");
    ingest_text("u2", "axb here");
    ingest_text("bs", "C:\\temp\\x");
    struct Search { std::string query; std::vector<std::string> artifacts; };
    // Blanks around the query are trimmed, as " a_b " shows, and letter case is ignored, since
    // "AXB" finds "axb here". The query written "\\t" is a backslash and a t, as in the stored
    // path, not a tab.
    for (const auto& s : std::vector<Search>{{"50%", {"lit"}},
                                             {"5%", {}},
                                             {" a_b ", {"u1"}},
                                             {"\\t", {"bs"}},
                                             {"\\", {"bs"}},
                                             {"AXB", {"u2"}}}) {
        std::vector<std::string> found;
        for (const auto& row : value("retrieve_unstructured_corpus", {{"query", s.query}}))
            found.push_back(row["artifactId"].get<std::string>());
        EXPECT_EQ(found, s.artifacts) << s.query;
    }
    EXPECT_EQ(error("retrieve_unstructured_corpus", {{"query", " \t"}}), "query cannot be empty");
    // Five more than the highest number of hits returned, so the cap is visible: the default is
    // 32, 0 and -1 are raised to 1, and 1000 is lowered to 200.
    for (int i = 0; i < 205; ++i) ingest_text("many" + std::to_string(i), "needle");
    struct Limit { Json limit; std::size_t count; };
    for (const auto& l : std::vector<Limit>{{nullptr, 32}, {0, 1}, {-1, 1}, {1000, 200}}) {
        Json args = {{"query", "needle"}};
        if (!l.limit.is_null()) args["limit"] = l.limit;
        EXPECT_EQ(value("retrieve_unstructured_corpus", args).size(), l.count) << l.limit.dump();
    }
}

}  // namespace
}  // namespace korvu
