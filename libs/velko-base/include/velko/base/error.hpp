#pragma once
// Errors as values: an Error is a chain of context lines, outermost first, printed joined with ": ".

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace velko {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) { lines_.push_back(std::move(message)); }

    template <typename... Args>
    static Error msg(fmt::format_string<Args...> f, Args&&... args)
    {
        return Error(fmt::format(f, std::forward<Args>(args)...));
    }
    // An operating-system failure: the system's own description, and the code kept so callers can
    // tell "not found" from other failures.
    static Error os(std::error_code code);
    static Error os_errno(int errnum);
    static Error cancelled();

    // Adds an outer context line.
    template <typename... Args>
    Error& context(fmt::format_string<Args...> f, Args&&... args) &
    {
        lines_.insert(lines_.begin(), fmt::format(f, std::forward<Args>(args)...));
        return *this;
    }
    template <typename... Args>
    Error&& context(fmt::format_string<Args...> f, Args&&... args) &&
    {
        return std::move(context(f, std::forward<Args>(args)...));
    }

    const std::vector<std::string>& lines() const { return lines_; }
    // The innermost cause: the line a user-visible decision (such as "Cancelled") is made on.
    const std::string& root() const;
    std::string message() const;
    const std::error_code& code() const { return code_; }
    bool is_not_found() const;
    bool is_cancelled() const;

private:
    std::vector<std::string> lines_;
    std::error_code code_;
};

inline std::string format_as(const Error& e) { return e.message(); }

template <typename T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
    using Base = tl::expected<T, Error>;

public:
    using Base::Base;
    Result(Error e) : Base(tl::unexpect, std::move(e)) {}
    Result(Base b) : Base(std::move(b)) {}

    // Adds an outer context line to a failure; a success passes through untouched.
    template <typename... Args>
    Result context(fmt::format_string<Args...> f, Args&&... args) &&
    {
        if (!this->has_value()) this->error().context(f, std::forward<Args>(args)...);
        return std::move(*this);
    }
};

using Status = Result<void>;

inline Status ok() { return {}; }

namespace detail {
template <typename T>
T take_value(Result<T>&& r) { return std::move(*r); }
inline void take_value(Result<void>&&) {}
template <typename T>
Error take_error(Result<T>&& r) { return std::move(r.error()); }
template <typename T>
Error take_error(tl::expected<T, Error>&& r) { return std::move(r.error()); }
template <typename T>
Result<T> as_result(Result<T>&& r) { return std::move(r); }
template <typename T>
Result<T> as_result(tl::expected<T, Error>&& r) { return Result<T>(std::move(r)); }
} // namespace detail

} // namespace velko

// Evaluates a Result; on failure returns its error from the enclosing function, else yields the value.
#define TRY(expr)                                                                              \
    ({                                                                                         \
        auto velko_try_result_ = ::velko::detail::as_result((expr));                           \
        if (!velko_try_result_.has_value())                                                    \
            return ::tl::unexpected(::velko::detail::take_error(std::move(velko_try_result_))); \
        ::velko::detail::take_value(std::move(velko_try_result_));                             \
    })
