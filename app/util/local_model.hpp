#pragma once
// Whether files of a local Gemma model are on this machine. No local inference
// engine ships with the application; the remote providers stay the default.
#include <string>
#include <vector>

#include "common/json.hpp"

namespace korvu {

inline constexpr const char* kLocalModelWeightsVar = "KORVU_LLAMACPP_GEMMA_WEIGHTS";
inline constexpr const char* kLocalModelPathVar = "KORVU_LLAMACPP_GEMMA_MODEL_PATH";
inline constexpr const char* kLocalModelVar = "KORVU_LLAMACPP_GEMMA_MODEL";
inline constexpr const char* kLocalModelDetectedEngine = "llamacpp_gemma_weights_on_disk";
inline constexpr const char* kLocalModelIncludedKey = "llamacpp_gemma_included";

struct LocalLlmProductizationStatus {
    std::string engine = "none";
    bool included = false;
    std::vector<std::string> notes;
};

LocalLlmProductizationStatus local_llm_productization_status();

}  // namespace korvu
