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

}  // namespace korvu::test
