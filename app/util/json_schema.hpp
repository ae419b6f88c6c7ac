#pragma once
// JSON Schema checks on valijson. The validator knows drafts up to 7; the
// keywords our schemas use mean the same there as under 2020-12, so every
// schema compiles as draft 7 and a 2020-12 "$schema" URI is only a label.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace valijson {
class Schema;
}

namespace korvu {

class CompiledJsonSchema {
public:
    //! Never throws: a text that is not JSON or not a schema keeps the reason
    //! ("invalid schema JSON: …", "schema did not compile: …").
    static CompiledJsonSchema compile(std::string_view schema_text);

    bool ok() const { return schema_ != nullptr; }
    const std::string& failure() const { return failure_; }

    //! The violations of `value`, "path: description" joined by "; ", at most
    //! `limit` of them (0: all); empty when the value matches. A schema that
    //! did not compile answers its failure.
    std::string violations(const Json& value, std::size_t limit = 0) const;

private:
    std::shared_ptr<const valijson::Schema> schema_;
    std::string failure_;
};

}  // namespace korvu
