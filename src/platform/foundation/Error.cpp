// Error texts.
#include "foundation/Error.h"

namespace tov::fd {

// Builds errors whose user info carries a description and, when given, a boxed cause, and reads
// both back under the same keys.
Error Error::withDescription(std::string domain, long code, std::string_view description)
{
    return Error(std::move(domain), code, Value::dictionary({{kLocalizedDescriptionKey, Value(description)}}));
}

Error errorWithUnderlying(std::string domain, long code, std::string_view description,
                          const std::optional<Error>& underlying)
{
    if (!underlying)
        return Error::withDescription(std::move(domain), code, description);
    // The cause is copied into an ErrorBox because a dictionary entry must be a Value;
    // underlyingError() finds it again by that type.
    return Error(std::move(domain), code,
                 Value::dictionary({{kLocalizedDescriptionKey, Value(description)},
                                    {kUnderlyingErrorKey, Value(make<ErrorBox>(*underlying))}}));
}

std::optional<Error> underlyingError(const Error& error)
{
    // An entry of another type counts as no cause.
    if (auto box = error.userInfo()[kUnderlyingErrorKey].objectAs<ErrorBox>())
        return box->error();
    return std::nullopt;
}

std::string Error::localizedDescription() const
{
    const Value& d = userInfo_[kLocalizedDescriptionKey];
    // A description that is not text gets the generic wording: domain "D", code 2 ends in "(D
    // error 2.)".
    if (d.isText())
        return std::string(d.text());
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const
{
    std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_);
    // With empty user info the text stops at the code: "Error Domain=D Code=2".
    if (!userInfo_.empty())
        out += " UserInfo=" + userInfo_.description();
    return out;
}

} // namespace tov::fd
