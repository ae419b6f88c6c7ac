// ingest_file_as_artifact of one text file ($KORVU_BENCH_MB megabytes,
// default 20) through the dispatcher, against the same work done directly:
// reading the file, cutting it with chunk_text, hashing and the same inserts
// through the store. The command adds the argument reading, the path and
// UTF-8 checks, the stem-id look-up and the answer; the goal is at most 1.2x.
// One run of each after one warming run.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/lib.hpp"
#include "app/memory/documents/documents.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"

namespace {

double ms_of(const std::function<bool()>& run) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    using namespace korvu;
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-documents-bench-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(tmpl.data());
    unsigned long long megabytes = 20;
    if (const char* m = std::getenv("KORVU_BENCH_MB")) megabytes = std::strtoull(m, nullptr, 10);
    const std::filesystem::path file = dir / "corpus.txt";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string line = "The quarterly revenue grew in every region; churn fell to 2% (see note_7).\n";
        for (std::size_t written = 0; written < megabytes * 1024 * 1024; written += line.size()) out << line;
    }
    auto core = build_core(std::make_shared<MemoryCredentialStore>());
    auto kb = KnowledgeBase::open(dir / "knowledge.db");
    if (!kb) return std::fprintf(stderr, "%s\n", kb.error().message().c_str()), 1;
    *core->app->kb->lock() = *kb;

    auto command = [&] {
        auto out = core->dispatcher->invoke_blocking("ingest_file_as_artifact", {{"filePath", file.string()}});
        if (!out.ok) std::fprintf(stderr, "%s\n", out.text.c_str());
        return out.ok;
    };
    auto direct = [&] {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string body = std::move(text).str();
        const auto chunks = unstructured_chunks_of(body, 512);
        return ingest_unstructured_artifact(**kb, "direct", "corpus.txt", "text/plain", file.string(), body, chunks)
            .has_value();
    };
    // Warm the file cache and give both artifacts their rows, so each timed
    // run replaces chunks as a re-ingestion does.
    if (!command() || !direct()) return 1;
    const double command_ms = ms_of(command);
    const double direct_ms = ms_of(direct);
    std::printf("size=%llu MB command=%.1f ms direct=%.1f ms ratio=%.3f (goal <= 1.2)\n", megabytes, command_ms,
                direct_ms, command_ms / direct_ms);
    core.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return command_ms < 0 || direct_ms < 0 ? 1 : 0;
}
