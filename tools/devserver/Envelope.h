// Replies in the envelope every client call reads: "Error" (the verdict),
// "Property" (what the payload is) and the payload under "Obj" or "List".
#pragma once

#include "devserver/JsonWriter.h"
#include "foundation/Error.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tov::devserver {

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

struct Reply {
    int status = 200;
    std::string contentType = kJsonContentType;
    std::string body;
};

struct ListPage {
    std::int64_t pageSize = 0;
    std::int64_t pageIndex = 0;
    std::int64_t totalSize = 0;
    bool isNext = false;
};

// Writes one JSON value: the "Obj" record, or the elements of "List".
using PayloadWriter = std::function<void(JsonWriter&)>;

// "RequestArgs" echoes the method as the server understood it.
Reply objectReply(std::string_view requestArgs, std::string_view objName, const PayloadWriter& writeObj);
// writeItems writes the elements inside the "List" array.
Reply listReply(std::string_view requestArgs, std::string_view objName, const ListPage& page,
                const PayloadWriter& writeItems);
// An "Error" block only; codes by envelopeCodesFor, "ErrMsg" the error's description.
Reply errorReply(std::string_view requestArgs, const fd::Error& error);

} // namespace tov::devserver
