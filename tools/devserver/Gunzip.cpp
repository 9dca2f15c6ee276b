// Uploads inflated through the foundation's inflate, gzip header only.
#include "devserver/Gunzip.h"

#include "devserver/ApiError.h"
#include "foundation/Zlib.h"

namespace tov::devserver {

// Inflates one gzip stream into a string and turns each failure into a BadBody error. The partial
// output stays local, so a caller gets the full text or an error.
fd::ErrorOr<std::string> gunzipUpload(std::span<const std::uint8_t> compressed, std::size_t limit,
                                      std::string_view what, std::string_view prefix)
{
    std::string out;
    const fd::InflateResult result = fd::inflateData(
        compressed, fd::appendingTo(out), {.header = fd::Inflater::Header::Gzip, .limit = limit, .bytesAfterEnd = false});
    auto bad = [&](std::string_view why) { return apiError(ApiErrorCode::BadBody, std::string(prefix) + std::string(why)); };
    switch (result) {
    case fd::InflateResult::Done: return out;
    // Only this message names the upload: with what "body" and an empty prefix it reads "body too
    // large".
    case fd::InflateResult::TooLarge: return bad(std::string(what) + " too large");
    case fd::InflateResult::BytesAfterEnd: return bad("bytes after the gzip stream");
    // These three results leave the switch and share the message below.
    case fd::InflateResult::Corrupt:
    case fd::InflateResult::Truncated:
    case fd::InflateResult::SinkRefused: break;
    }
    return bad("not a complete gzip stream");
}

} // namespace tov::devserver
