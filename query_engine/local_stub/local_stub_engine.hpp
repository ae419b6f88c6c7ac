#pragma once
// An engine that reaches no data source: fixed answers chosen by words in the
// SQL, so evaluations and benchmarks always have something to query.
#include "query_engine/engine.hpp"

namespace korvu {

inline constexpr std::string_view kLocalStubKind = "local_stub";

class LocalStubEngine final : public QueryEngine {
public:
    //! The region fixture for "eval_fixture"/"golden_orders", 10,000 rows for
    //! "korvudb_bench_10k", else one "stub" row; the words match anywhere in
    //! the lower-cased text, comments and literals included.
    Result<QueryResult> execute_query(std::string_view sql) override;
    //! One table, "eval_fixture" (region Utf8, amt Float64).
    Result<SchemaInfo> fetch_schema() override;
    std::optional<std::string_view> engine_kind_name() const override { return kLocalStubKind; }
};

}  // namespace korvu
