// Texts of the client's error codes.
#include "push/mqtt/VuError.h"

namespace tov {

namespace {

// Keeps the English texts for the known codes in one table and builds an error's description and
// recovery suggestion from it. An error's own desc_ replaces the table's description but leaves
// the suggestion alone. A code outside the table has no suggestion, and description() prints
// (null) when there is no text at all.
struct CodeText {
    long code;
    const char* description;
    const char* suggestion; // null: none
};

constexpr CodeText kTexts[] = {
    {0, "succ", "None"},
    {1, "VivUd Service internal error", nullptr},
    {100, "Operation Timeout", "Retry Api with same arguments"},
    {101, "VivUd Service NOT setup yet", "Setup VivUd Service"},
    {102, "Call VivUd Api with illegal arguments", "Modify Api Invocation arguments"},
    {103, "Operation Failed because of Network", "Reopen Network"},
    {104,
     "Called API is interrupted by some operation, maybe VivUd Service is closed during invacation or upload token "
     "for twice and the like",
     "Call Api with same arguments"},
};

const CodeText* textsOf(long code)
{
    for (const CodeText& t : kTexts)
        if (t.code == code)
            return &t;
    return nullptr;
}

} // namespace

VuError::VuError(std::string domain, long code, fd::Value userInfo, std::optional<std::string> desc)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)), desc_(std::move(desc))
{
}

fd::Ref<VuError> VuError::errorWithDomain(std::string domain, long code, fd::Value userInfo,
                                          std::optional<std::string> desc)
{
    return fd::make<VuError>(std::move(domain), code, std::move(userInfo), std::move(desc));
}

std::optional<std::string> VuError::localizedDescription() const
{
    // A desc_ that is set but empty still counts and hides the code's text.
    if (desc_)
        return desc_;
    if (const CodeText* t = textsOf(code_))
        return std::string(t->description);
    return std::nullopt;
}

std::optional<std::string> VuError::localizedRecoverySuggestion() const
{
    const CodeText* t = textsOf(code_);
    // Nothing comes back for an unknown code or for code 1, whose suggestion is null; a
    // std::string must not be built from a null pointer. Code 0 does give text, the word "None".
    if (!t || !t->suggestion)
        return std::nullopt;
    return std::string(t->suggestion);
}

std::string VuError::description() const
{
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
           localizedDescription().value_or("(null)") + "\" UserInfo=" + userInfo_.description();
}

} // namespace tov
