// Redacting log.
#include "devserver/RequestLog.h"

#include "devserver/ServerTime.h"
#include "foundation/Text.h"

#include <cstdio>
#include <mutex>

namespace tov::devserver {

namespace {

// Counted in UTF-16 units: a value of 80 is logged whole, one of 81 is cut to 80 and gets "...".
constexpr std::uint32_t kLoggedValueLength = 80;

} // namespace

bool isSecretParameter(std::string_view name)
{
    std::string lower = fd::text::asciiLowercase(name);
    // These names must match whole, so that a parameter like "design" is not hidden for containing
    // "sign".
    if (lower == "sign" || lower == "appkey" || lower == "apikey")
        return true;
    // These match anywhere in the name, which covers "access_token" and "login_ticket".
    for (std::string_view word : {"pwd", "password", "secret", "token", "ticket"}) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

std::string describeParameters(const std::vector<FormField>& params)
{
    std::string out;
    for (const FormField& p : params) {
        if (!out.empty())
            out += ' ';
        out += p.name;
        out += '=';
        // Tested before the length, so that not even the start of a long secret is written.
        if (isSecretParameter(p.name))
            out += "***";
        else if (fd::text::utf16Length(p.value) > kLoggedValueLength)
            out += fd::text::substringTo(p.value, kLoggedValueLength) + "...";
        else
            out += p.value;
    }
    return out;
}

void logLine(std::string_view line)
{
    // Shared by all callers. The line is built before locking and written in one piece, so lines
    // from different threads do not mix and the lock is held only for the output.
    static std::mutex mutex;
    std::string text = serverTimeText(fd::Date::now()) + " " + std::string(line) + "\n";
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace tov::devserver
