/*
 * Adapts one held session unit to the engine interface, so that SQL calls and the final commit go
 * to the same unit, while listings and the kind name are forwarded to the parent engine.
 */
#include "query_engine/duckdb/unit_engine.hpp"

namespace korvu::duck {

namespace {

class UnitEngine final : public EngineTransaction {
public:
    UnitEngine(std::unique_ptr<Session::Unit> unit, std::shared_ptr<QueryEngine> parent, ConvertOptions options)
        : unit_(std::move(unit)), parent_(std::move(parent)), options_(options) {}

    Result<QueryResult> execute_query(std::string_view sql) override { return unit_->run(sql, options_); }
    // Listings come from the engine itself: they show what is committed.
    Result<SchemaInfo> fetch_schema() override { return parent_->fetch_schema(); }
    std::optional<std::string_view> engine_kind_name() const override { return parent_->engine_kind_name(); }
    // Covers the forwarded listings too, so the parent must also stop promptly on a cancel.
    bool stops_promptly_on_cancel() const override { return true; }
    // The inherited execute_system_query ends up here, which keeps system SQL inside the
    // transaction.
    Result<QueryResult> execute_query_cancellable(std::string_view sql, CancelToken& token) override {
        return unit_->run(sql, options_, &token);
    }
    Result<SchemaInfo> fetch_schema_cancellable(CancelToken& token) override {
        return parent_->fetch_schema_cancellable(token);
    }
    // Forwarded because the inherited version would fall back to the full schema listing, columns
    // included.
    Result<SchemaInfo> fetch_table_names_cancellable(CancelToken& token) override {
        return parent_->fetch_table_names_cancellable(token);
    }
    Result<CappedResultText> execute_capped(std::string_view sql, const ResultCaps& caps, CancelToken& token) override {
        return unit_->run_capped(sql, caps, options_, &token);
    }
    // The inherited version would hold every row and leave rows_written empty.
    Result<StatementTally> execute_counted(std::string_view sql, CancelToken& token) override {
        return unit_->run_counted(sql, &token);
    }
    Result<void> commit() override { return unit_->commit(); }

private:
    std::unique_ptr<Session::Unit> unit_;
    // Shared ownership keeps the parent alive for listings even if the caller lets go of it first.
    std::shared_ptr<QueryEngine> parent_;
    ConvertOptions options_;
};

}  // namespace

Result<std::shared_ptr<EngineTransaction>> begin_unit_engine(std::shared_ptr<Session> session,
                                                             std::shared_ptr<QueryEngine> parent,
                                                             ConvertOptions options) {
    // A failed begin returns here, before any engine object exists.
    auto unit = KORVU_TRY(Session::begin_unit(session));
    return std::make_shared<UnitEngine>(std::move(unit), std::move(parent), options);
}

}  // namespace korvu::duck
