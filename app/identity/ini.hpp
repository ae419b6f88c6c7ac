#pragma once
// The one INI reader: bracketed section names and "key = value" lines, as the
// AWS command-line tools write their shared files. Blank lines and lines that
// start with ";" or "#" are skipped; names and values are trimmed; a key given
// twice in a section keeps its last value, and a section given twice is one
// section. Anything else is refused with "line {n}: ...".
#include <map>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace korvu::identity {

using IniSection = std::map<std::string, std::string, std::less<>>;
using IniDocument = std::map<std::string, IniSection, std::less<>>;

Result<IniDocument> parse_ini(std::string_view text);

}  // namespace korvu::identity
