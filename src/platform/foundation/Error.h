// Errors as values: a domain, a code and a user-info dictionary, returned
// through ErrorOr<T> by every call that can fail.
#pragma once

#include "foundation/Value.h"

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tov::fd {

class Error {
public:
    Error() = default;
    Error(std::string domain, long code, Value userInfo = Value())
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo))
    {
    }
    // An error whose user info holds only a localized description.
    static Error withDescription(std::string domain, long code, std::string_view description);

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const Value& userInfo() const { return userInfo_; }
    // The user info's "NSLocalizedDescription", else a generic text naming domain and code.
    std::string localizedDescription() const;
    std::string description() const;
    bool operator==(const Error& o) const { return domain_ == o.domain_ && code_ == o.code_; }

private:
    std::string domain_;
    long code_ = 0;
    Value userInfo_;
};

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char* kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";

// An error held as an object, so that it can sit in another error's user
// info (under kUnderlyingErrorKey).
class ErrorBox : public Object {
public:
    explicit ErrorBox(Error error) : error_(std::move(error)) {}
    const Error& error() const { return error_; }
    std::string description() const override { return error_.description(); }

private:
    Error error_;
};

// An error with a description and, when given, the error that caused it.
Error errorWithUnderlying(std::string domain, long code, std::string_view description,
                          const std::optional<Error>& underlying);
// The error under kUnderlyingErrorKey, when the user info holds one.
std::optional<Error> underlyingError(const Error& error);

template <class T> class [[nodiscard]] ErrorOr {
public:
    ErrorOr(T value) : v_(std::move(value)) {}
    ErrorOr(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() &
    {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<0>(v_);
    }
    // By value: a reference into a temporary would dangle.
    T value() &&
    {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const Error& error() const
    {
        assert(!ok());
        return std::get<1>(v_);
    }

private:
    std::variant<T, Error> v_;
};

template <> class [[nodiscard]] ErrorOr<void> {
public:
    ErrorOr() = default;
    ErrorOr(Error error) : error_(std::move(error)), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const
    {
        assert(failed_);
        return error_;
    }

private:
    Error error_;
    bool failed_ = false;
};

namespace detail {
template <class T> T tryValue(ErrorOr<T>&& result)
{
    return std::move(result).value();
}
inline void tryValue(ErrorOr<void>&&) {}
} // namespace detail

} // namespace tov::fd

// Propagates a failure: evaluates an ErrorOr expression and, when it failed,
// returns its error from the enclosing function (which returns an ErrorOr or
// an Error); otherwise it gives the value (nothing for ErrorOr<void>):
//     auto doc = TOV_TRY(parse(text));
#define TOV_TRY(...)                                                                                              \
    ({                                                                                                             \
        auto tovTryResult = (__VA_ARGS__);                                                                         \
        if (!tovTryResult.ok())                                                                                    \
            return tovTryResult.error();                                                                           \
        ::tov::fd::detail::tryValue(std::move(tovTryResult));                                                      \
    })
