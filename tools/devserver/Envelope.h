// Replies in the envelope every client call reads: "Error" (the verdict),
// "Property" (what the payload is) and the payload under "Obj" or "List".
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <cstdint>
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

// "RequestArgs" echoes the method as the server understood it.
Reply objectReply(std::string_view requestArgs, std::string_view objName, fd::Value obj);
// `items` is the array under "List".
Reply listReply(std::string_view requestArgs, std::string_view objName, const ListPage& page, fd::Value items);
// An "Error" block only; codes by envelopeCodesFor, "ErrMsg" the error's description.
Reply errorReply(std::string_view requestArgs, const fd::Error& error);

// JSON text of a value built by the server ("/" written bare). Texts that are
// not UTF-8 must have been repaired before; a value that cannot be written
// gives an internal-error envelope.
std::string jsonText(const fd::Value& value);

} // namespace tov::devserver
