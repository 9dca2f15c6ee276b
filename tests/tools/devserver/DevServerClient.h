// A test's client of a running tov-devserver: calls signed as the app signs
// them (GET with a query, multipart POST with files), their decoded
// replies, unread polls and plain fetches of served paths.
#pragma once

#include "devserver/FormDecoding.h"
#include "tools/devserver/DevServerProcess.h"
#include "tools/devserver/ReplyJson.h"
#include "tools/devserver/SignedCall.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tov::testing {

using Fields = std::vector<devserver::FormField>;

class DevServerClient {
public:
    // Calls are signed at the wall clock moved by `clockOffsetSeconds` (as a
    // client whose clock agrees with a server started with that offset).
    explicit DevServerClient(const DevServerProcess& server, std::int64_t clockOffsetSeconds = 0)
        : server_(server), clockOffsetSeconds_(clockOffsetSeconds)
    {
    }

    struct Answer {
        explicit Answer(int status, std::string body);

        int status = 0;
        std::string body;
        ReplyJson json;

        // The envelope's verdict; -99 when it is missing.
        std::int64_t errCode() const { return json.number("/Error/ErrCode").value_or(-99); }
        std::int64_t subCode() const { return json.number("/Error/SubCode").value_or(-99); }
        std::string message() const { return json.text("/Error/ErrMsg").value_or(""); }
        // ErrCode 0 and SubCode 0.
        bool succeeded() const { return errCode() == 0 && subCode() == 0; }
        // A verdict meant for the user: ErrCode 0, SubCode 3.
        bool refused() const { return errCode() == 0 && subCode() == 3; }
        // A call the server could not take: ErrCode 1, SubCode 2.
        bool rejected() const { return errCode() == 1 && subCode() == 2; }
        // The elements of "/List".
        std::size_t listSize() const { return json.count("/List").value_or(0); }
    };

    // `method` with its parameters, signed, as a GET query.
    Answer get(std::string_view method, Fields params) const;
    // The same as a multipart POST, with file parts after the text parts.
    Answer post(std::string_view method, Fields params, const std::vector<CallFile>& files) const;

    struct Fetched {
        int status = 0;
        std::string contentType;
        std::string body;
    };
    // A GET of a path on the server or of a full "http://host:port/..." address.
    Fetched fetch(std::string_view pathOrUrl) const;

    struct Poll {
        // Counts by unread type.
        std::map<std::int64_t, std::int64_t> counts;
        // The time to send with the next poll.
        std::string datetime;
    };
    // "UnreadMessageApi.List" of every type since `time`.
    Poll poll(std::int64_t userId, const std::string& time) const;

private:
    Fields signedCall(std::string_view method, Fields params) const;

    const DevServerProcess& server_;
    std::int64_t clockOffsetSeconds_ = 0;
};

// The recipients' JSON the app sends as "strJson" or "userJson"; options
// become "OptionItem" entries numbered from 1, and `special` "SpecialOrginKey".
struct Targets {
    std::vector<std::int64_t> organizations{};
    std::vector<std::int64_t> users{};
    std::string special{};
    std::vector<std::string> options{};
};
std::string targetsJson(const Targets& targets);

// The bytes of a PNG file header of the given size: enough for the server
// to take it for a picture. `tag` makes files of the same size differ.
std::string pictureBytes(int width, int height, std::string_view tag = "");

// A server time text `seconds` before now.
std::string serverTimeAgo(std::int64_t seconds);

} // namespace tov::testing
