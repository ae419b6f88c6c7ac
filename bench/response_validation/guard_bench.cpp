// validate_sql_response on a 200-line model answer (five CTEs, joins, windows,
// subqueries in expressions), against one bare call of the prepared
// json_serialize_sql on the same SQL text, in the same run.
// Goal: p50 of the guard at most 2 ms and at most 2x the bare parse's p50.
// The guard's extra cost is the fence pattern, the keyword scan, reading the
// tree into JSON and the three walks; the parse itself is done once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/response_validation/sql_guard.hpp"
#include "query_engine/sql/parser.hpp"

namespace {

constexpr const char* kSchema = R"({"engine_kind":"local_datafusion","tables":[
  {"name":"orders","columns":[{"name":"id"},{"name":"customer_id"},{"name":"store_id"},{"name":"total"},
    {"name":"discount"},{"name":"created_at"},{"name":"status"}]},
  {"name":"customers","columns":[{"name":"id"},{"name":"name"},{"name":"segment"},{"name":"region"},
    {"name":"signup_date"}]},
  {"name":"stores","columns":[{"name":"id"},{"name":"city"},{"name":"country"},{"name":"opened_at"}]}]})";

// p50s of two calls timed in alternation, so that a busy machine's drift
// weighs on both alike.
template <class A, class B>
std::pair<double, double> p50_micros(int rounds, A&& a, B&& b) {
    std::vector<double> ta, tb;
    ta.reserve(rounds);
    tb.reserve(rounds);
    auto time = [](auto& call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    };
    for (int i = 0; i < rounds; ++i) {
        ta.push_back(time(a));
        tb.push_back(time(b));
    }
    std::nth_element(ta.begin(), ta.begin() + rounds / 2, ta.end());
    std::nth_element(tb.begin(), tb.begin() + rounds / 2, tb.end());
    return {ta[rounds / 2], tb[rounds / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : KORVU_GUARD_FIXTURE;
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string answer = buffer.str();
    auto blocks = korvu::validate_sql_response(answer, kSchema);
    if (!blocks || blocks->size() != 1) {
        std::fprintf(stderr, "the fixture is not one valid block: %s\n", blocks ? "several blocks" : blocks.error().c_str());
        return 1;
    }
    const std::string sql = blocks->front();
    if (!korvu::sql::serialize_sql_text(sql)) {
        std::fprintf(stderr, "the bare parse failed\n");
        return 1;
    }
    const int rounds = 2000;
    auto bare_call = [&] { (void)korvu::sql::serialize_sql_text(sql); };
    auto guard_call = [&] { (void)korvu::validate_sql_response(answer, kSchema); };
    p50_micros(100, bare_call, guard_call);  // warm the parser connection and the patterns
    const auto [bare, guard] = p50_micros(rounds, bare_call, guard_call);
    std::printf("answer: %zu bytes, SQL block: %zu bytes\n", answer.size(), sql.size());
    std::printf("bare json_serialize_sql p50: %8.1f us\n", bare);
    std::printf("validate_sql_response   p50: %8.1f us  (%.2fx the bare parse)\n", guard, guard / bare);
    std::printf("goal: <= 2000 us and <= 2.00x: %s\n", guard <= 2000.0 && guard <= 2.0 * bare ? "met" : "NOT met");
    return 0;
}
