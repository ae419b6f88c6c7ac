#pragma once
// Requests of the commands that run user Python code, prepare and check
// interpreters, check code syntax and forecast a series. Sizes read as
// "usize"; the ranges and defaults are the commands' own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"

namespace korvu {

//! The table handed to Python code (`PythonDataBindings`).
struct BindingsArg {
    std::vector<std::string> columns;
    std::vector<std::vector<Json>> rows;
    static constexpr auto record_decl() {
        using records::field;
        return records::record<BindingsArg>("PythonDataBindings", field("columns", &BindingsArg::columns),
                                            field("rows", &BindingsArg::rows));
    }
};

//! Argument `request` of `execute_python_code`; only `code` is required.
struct ExecutePythonCodeRequest {
    std::string code;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<BindingsArg> bindings;
    std::optional<std::vector<std::string>> dataset_refs;
    std::optional<std::string> python_executable;
    std::optional<bool> trusted_mode;
    std::optional<records::Usize> table_sample_limit;
    std::optional<std::uint64_t> session_epoch;  //!< the only element the positional form may leave out
    static constexpr auto record_decl() {
        using records::field;
        using R = ExecutePythonCodeRequest;
        return records::record<R>("ExecutePythonCodeRequest", field("code", &R::code),
                                  field("timeout_ms", &R::timeout_ms), field("bindings", &R::bindings),
                                  field("dataset_refs", &R::dataset_refs),
                                  field("python_executable", &R::python_executable),
                                  field("trusted_mode", &R::trusted_mode),
                                  field("table_sample_limit", &R::table_sample_limit),
                                  field("session_epoch", &R::session_epoch).defaulted());
    }
};

//! Argument `request` of `install_python_packages`.
struct InstallPythonPackagesRequest {
    std::optional<std::string> python_executable;
    std::vector<std::string> packages;
    static constexpr auto record_decl() {
        using records::field;
        using R = InstallPythonPackagesRequest;
        return records::record<R>("InstallPythonPackagesRequest",
                                  field("python_executable", &R::python_executable),
                                  field("packages", &R::packages));
    }
};

//! Argument `request` of `validate_code_syntax`: the language comes first.
struct ValidateCodeSyntaxRequest {
    std::string language;
    std::string code;
    static constexpr auto record_decl() {
        using records::field;
        using R = ValidateCodeSyntaxRequest;
        return records::record<R>("ValidateCodeSyntaxRequest", field("language", &R::language),
                                  field("code", &R::code));
    }
};

//! Argument `request` of `validate_python_runtime`.
struct ValidatePythonRuntimeForm {
    std::optional<std::string> python_executable;
    static constexpr auto record_decl() {
        using records::field;
        using R = ValidatePythonRuntimeForm;
        return records::record<R>("ValidatePythonRuntimeRequest", field("python_executable", &R::python_executable));
    }
};

//! Argument `request` of `create_python_venv`.
struct CreatePythonVenvForm {
    std::string venv_path;
    std::optional<std::string> base_python;
    static constexpr auto record_decl() {
        using records::field;
        using R = CreatePythonVenvForm;
        return records::record<R>("CreatePythonVenvRequest", field("venv_path", &R::venv_path),
                                  field("base_python", &R::base_python));
    }
};

//! Argument `request` of `run_timeseries_analysis`.
struct TimeseriesRequestForm {
    std::vector<std::string> columns;
    std::vector<std::vector<Json>> rows;
    std::optional<records::Usize> horizon;
    std::optional<records::Usize> seasonality_hint;
    static constexpr auto record_decl() {
        using records::field;
        using R = TimeseriesRequestForm;
        return records::record<R>("TimeseriesAnalysisRequest", field("columns", &R::columns),
                                  field("rows", &R::rows), field("horizon", &R::horizon),
                                  field("seasonality_hint", &R::seasonality_hint));
    }
};

//! Argument `request` of `run_advanced_forecast`; `query` is carried, not used.
struct AdvancedForecastRequest {
    std::string query;
    std::string lane;
    std::vector<std::string> columns;
    std::vector<std::vector<Json>> rows;
    std::optional<records::Usize> horizon;
    static constexpr auto record_decl() {
        using records::field;
        using R = AdvancedForecastRequest;
        return records::record<R>("AdvancedForecastRequest", field("query", &R::query), field("lane", &R::lane),
                                  field("columns", &R::columns), field("rows", &R::rows),
                                  field("horizon", &R::horizon));
    }
};

}  // namespace korvu
