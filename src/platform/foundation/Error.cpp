// Error texts.
#include "foundation/Error.h"

namespace tov::fd {

Error Error::withDescription(std::string domain, long code, std::string_view description)
{
    return Error(std::move(domain), code, Value::dictionary({{kLocalizedDescriptionKey, Value(description)}}));
}

std::string Error::localizedDescription() const
{
    const Value& d = userInfo_[kLocalizedDescriptionKey];
    if (d.isText())
        return std::string(d.text());
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const
{
    std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_);
    if (!userInfo_.empty())
        out += " UserInfo=" + userInfo_.description();
    return out;
}

} // namespace tov::fd
