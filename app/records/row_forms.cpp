/*
 * Builds camelCase keys from column names in one pass, dropping each underscore.
 */
#include "app/records/row_forms.hpp"

namespace korvu::records {

std::string camel_key(std::string_view column) {
    std::string out;
    out.reserve(column.size());
    bool upper = false;
    for (char c : column) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // A digit also uses up the pending capital: `a_1b` gives `a1b`, while `a__b` gives `aB`.
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

}  // namespace korvu::records
