// Cold opening of knowledge.db: a fresh file (the whole schema, retrofit and
// seeds) and an up-to-date one. Goal: a fresh open well under 150 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "app/memory/knowledge_base.hpp"

namespace {

std::filesystem::path make_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-kb-bench-XXXXXX").string();
    return mkdtemp(tmpl.data());
}

void BM_OpenFreshFile(benchmark::State& state) {
    auto dir = make_dir();
    int n = 0;
    for (auto _ : state) {
        auto kb = korvu::KnowledgeBase::open(dir / ("k" + std::to_string(n++) + ".db"));
        if (!kb) state.SkipWithError(kb.error().message().c_str());
        benchmark::DoNotOptimize(kb);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenFreshFile)->Unit(benchmark::kMillisecond);

void BM_OpenExistingFile(benchmark::State& state) {
    auto dir = make_dir();
    auto path = dir / "knowledge.db";
    if (!korvu::KnowledgeBase::open(path)) state.SkipWithError("first open failed");
    for (auto _ : state) {
        auto kb = korvu::KnowledgeBase::open(path);
        if (!kb) state.SkipWithError(kb.error().message().c_str());
        benchmark::DoNotOptimize(kb);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenExistingFile)->Unit(benchmark::kMillisecond);

}  // namespace
