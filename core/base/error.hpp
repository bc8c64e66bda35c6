// Errors are values: a chain of messages, innermost cause first. Each layer
// that passes an error on may wrap it in a context message; the text shown to
// the player or returned to the front end lists the chain outermost first,
// joined by ": ".
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quillomere {

struct Error {
    std::vector<std::string> chain;  // innermost first

    Error() = default;
    explicit Error(std::string message) { chain.push_back(std::move(message)); }

    // Wraps the error in an outer context message.
    Error&& context(std::string message) && {
        chain.push_back(std::move(message));
        return std::move(*this);
    }
    Error context(std::string message) const& {
        Error copy = *this;
        copy.chain.push_back(std::move(message));
        return copy;
    }

    // The innermost message: the root cause alone.
    const std::string& root() const {
        static const std::string empty;
        return chain.empty() ? empty : chain.front();
    }

    // Outermost first, joined by ": ".
    std::string text() const {
        std::string out;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (!out.empty()) out += ": ";
            out += *it;
        }
        return out;
    }

    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning a fresh error from a function that yields Result<T>.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

// Adds a context message to a failed result; a success passes through.
template <class T>
Result<T> with_context(Result<T> result, std::string message) {
    if (!result) return std::unexpected<Error>(std::move(result.error()).context(std::move(message)));
    return result;
}

// The operating system's text for an errno value, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);
// An error carrying os_error_text(errno) as its only message.
Error os_error(int err);

}  // namespace quillomere

// Propagates a failed Result out of the enclosing function (which must return
// a Result or Status). Usage: QM_TRY(auto value, compute()); QM_TRY_STATUS(step());
#define QM_CONCAT_INNER(a, b) a##b
#define QM_CONCAT(a, b) QM_CONCAT_INNER(a, b)
#define QM_TRY(decl, expr) QM_TRY_IMPL(QM_CONCAT(qm_try_, __LINE__), decl, expr)
#define QM_TRY_IMPL(tmp, decl, expr)                                     \
    auto tmp = (expr);                                                   \
    if (!tmp) return std::unexpected<::quillomere::Error>(std::move(tmp).error()); \
    decl = std::move(*tmp)
#define QM_TRY_STATUS(expr)                                                          \
    do {                                                                             \
        auto qm_status_ = (expr);                                                    \
        if (!qm_status_) return std::unexpected<::quillomere::Error>(std::move(qm_status_).error()); \
    } while (0)
