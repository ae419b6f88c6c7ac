#pragma once
// Errors travel as values. An Error keeps the chain of its messages, outermost
// first: the display text the page sees is the outermost message alone, and the
// chain text adds each cause on its own "  caused by: " line.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvu {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    //! The display text: the outermost message.
    const std::string& message() const {
        static const std::string empty;
        return chain_.empty() ? empty : chain_.front();
    }
    //! Lays a new outer message over this error; this error becomes its cause.
    Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }
    Error context(std::string outer) const& {
        Error copy = *this;
        return std::move(copy).context(std::move(outer));
    }
    const std::vector<std::string>& chain() const { return chain_; }
    //! The message followed by "\n  caused by: <cause>" for each cause, outermost first.
    std::string chain_text() const {
        std::string out = message();
        for (std::size_t i = 1; i < chain_.size(); ++i) {
            out += "\n  caused by: ";
            out += chain_[i];
        }
        return out;
    }

private:
    std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace korvu

// Propagates the error of a Result-returning expression, else yields its value.
// Uses a GNU statement expression, as g++ and clang both accept.
#define KORVU_TRY(expr)                                                  \
    ({                                                                   \
        auto korvu_try_result_ = (expr);                                 \
        if (!korvu_try_result_) return std::unexpected(std::move(korvu_try_result_).error()); \
        std::move(korvu_try_result_).value();                            \
    })
#define KORVU_TRY_VOID(expr)                                             \
    do {                                                                 \
        auto korvu_try_result_ = (expr);                                 \
        if (!korvu_try_result_) return std::unexpected(std::move(korvu_try_result_).error()); \
    } while (0)
