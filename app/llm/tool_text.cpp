#include "app/llm/tool_text.hpp"

namespace korvu {

std::string dataset_id_from_name(std::string_view name) {
    std::string out = "ds_";
    constexpr std::size_t prefix = 3;
    bool in_run = false;
    for (unsigned char c : name) {
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (digit || lower || upper) {
            out.push_back(upper ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
            in_run = false;
        } else if (!in_run) {
            // Every byte of a multi-byte character falls in here, so one
            // character, or a run of them, becomes a single underscore.
            out.push_back('_');
            in_run = true;
        }
    }
    while (out.size() > prefix && out.back() == '_') out.pop_back();
    return out;
}

}  // namespace korvu
