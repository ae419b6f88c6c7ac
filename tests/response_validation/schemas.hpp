#pragma once
// Small schemas in the engines' SchemaInfo form, shared by the checks' tests.
namespace korvu::test {

inline constexpr const char* kShop = R"({"engine_kind":"local_datafusion","tables":[
  {"name":"orders","columns":[{"name":"id"},{"name":"customer_id"},{"name":"total"},{"name":"created_at"}]},
  {"name":"customers","columns":[{"name":"id"},{"name":"name"}]}]})";

inline constexpr const char* kSalesSchema = R"({"engine_kind":"postgresql","tables":[
  {"name":"sales.orders","columns":[{"name":"id"},{"name":"amount"}]},
  {"name":"sales.customers","columns":[{"name":"id"}]}]})";

//! A table whose columns were not listed.
inline constexpr const char* kNoColumns = R"({"engine_kind":"local_datafusion","tables":[{"name":"events"}]})";

inline constexpr const char* kMongo = R"({"engine_kind":"MongoDB","tables":[{"name":"c","columns":[{"name":"a"},{"name":"x"}]}]})";
inline constexpr const char* kMongoNoTables = R"({"engine_kind":"mongodb","tables":[]})";

inline constexpr const char* kNoSchema = "not json";

//! A few tables of the TPC-H and TPC-DS benchmarks, a few columns each.
inline constexpr const char* kTpch = R"({"engine_kind":"local_datafusion","tables":[
  {"name":"lineitem","columns":[{"name":"l_orderkey"},{"name":"l_partkey"},{"name":"l_suppkey"},
    {"name":"l_quantity"},{"name":"l_extendedprice"},{"name":"l_commitdate"},{"name":"l_receiptdate"},
    {"name":"l_shipdate"}]},
  {"name":"orders","columns":[{"name":"o_orderkey"},{"name":"o_custkey"},{"name":"o_orderdate"},
    {"name":"o_orderpriority"},{"name":"o_totalprice"}]},
  {"name":"customer","columns":[{"name":"c_custkey"},{"name":"c_name"},{"name":"c_nationkey"},
    {"name":"c_acctbal"},{"name":"c_phone"}]},
  {"name":"nation","columns":[{"name":"n_nationkey"},{"name":"n_name"}]},
  {"name":"store","columns":[{"name":"s_store_sk"},{"name":"s_store_name"},{"name":"s_state"}]}]})";

}  // namespace korvu::test
