// Column sketches and identifier autocomplete against their floors (a timing
// main, one run of each measurement):
//   - observing 1M values into a count-min sketch and a cardinality sketch,
//     against the five xxHash64 calls per value alone (goal: <= 3x);
//   - building the autocomplete index of 50k identifiers and one 20-match
//     search, against sorting the same keys alone (goal: <= 1.5x).
// usage: workspace_index_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "app/records/column_sketch.hpp"
#include "workspace_index/autocomplete.hpp"

namespace korvu {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

volatile std::uint64_t g_sink = 0;

//! Values with repeats and a skew, as a scanned text column has them.
std::vector<std::string> column_values(std::size_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const std::uint64_t v = (i % 4 == 0) ? x % 50 : x % 400'000;
        out.push_back("customer-" + std::to_string(v));
    }
    return out;
}

void sketches() {
    const auto values = column_values(1'000'000);

    auto t0 = Clock::now();
    std::uint64_t acc = 0;
    for (const auto& v : values) {
        for (auto seed : records::kCountMinSeeds) acc += XXH64(v.data(), v.size(), seed);
        acc += records::sketch_hash(v);
    }
    g_sink = acc;
    const double floor_ms = ms_since(t0);

    auto freq = records::new_column_freq_sketch("customer", "VARCHAR", 16);
    auto card = records::new_column_sketch("customer", "VARCHAR");
    t0 = Clock::now();
    for (const auto& v : values) {
        freq.observe(v);
        card.observe(v);
    }
    const double observe_ms = ms_since(t0);
    g_sink = card.estimate_distinct() + freq.summary().top_values.size();

    std::printf("sketches: observe 1M values into both %.1f ms, five xxHash64 per value %.1f ms, ratio %.2fx (goal <= 3x)\n",
                observe_ms, floor_ms, observe_ms / floor_ms);
}

std::vector<IdentifierEntry> identifiers(std::size_t n) {
    std::vector<IdentifierEntry> out;
    out.reserve(n);
    const char* stems[] = {"orders", "Customer", "line_items", "PAYMENTS", "sessions", "events", "Refunds", "region"};
    for (std::size_t i = 0; i < n; ++i) {
        const std::string table = std::string(stems[i % 8]) + "_" + std::to_string(i / 64);
        if (i % 8 == 0) push_autocomplete_identifier(out, table, IdentifierKind::Table, std::nullopt);
        else push_autocomplete_identifier(out, "col_" + std::to_string(i % 97) + "_" + stems[(i / 8) % 8],
                                          IdentifierKind::Column, table);
    }
    return out;
}

void autocomplete() {
    const auto entries = identifiers(50'000);

    // One untimed build first, so that neither timed run pays for cold pages.
    g_sink = index::build_identifier_index(entries)->size();

    // The floor sorts the very keys the index holds, encoded beforehand.
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) keys.push_back(index::encode_identifier_key(e));
    auto t0 = Clock::now();
    std::sort(keys.begin(), keys.end());
    const double floor_ms = ms_since(t0);
    g_sink = keys.size();

    auto copy = entries;
    t0 = Clock::now();
    auto index = index::build_identifier_index(std::move(copy));
    auto matches = index->search_prefix("Col_4", 20);
    const double build_ms = ms_since(t0);
    g_sink = matches.size() + index->size();

    std::printf("autocomplete: build 50k + one 20-match search %.2f ms (%zu matches), sort the keys alone %.2f ms, "
                "ratio %.2fx (goal <= 1.5x)\n",
                build_ms, matches.size(), floor_ms, build_ms / floor_ms);
}

}  // namespace
}  // namespace korvu

int main() {
    korvu::sketches();
    korvu::autocomplete();
    return 0;
}
