// The scans of header values: Keep-Alive figures, the charset of a
// Content-Type, a Cache-Control max-age, RFC 1123 and cookie dates, and a
// Content-Range start. Never a crash; results stay in their ranges.
#include "http/stream/StreamDownloadCache.h"
#include "http/stream/StreamHTTPRequest.h"
#include "http/stream/StreamHeaderScans.h"
#include "network/HTTPCookie.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tov::scanKeepAlive(text);
    (void)tov::contentRangeStart(text);
    std::string mime;
    tov::fd::StringEncoding encoding = 0;
    tov::StreamHTTPRequest::parseMimeType(&mime, &encoding, text);
    if (mime.size() > size)
        std::abort();
    double maxAge = tov::StreamDownloadCache::maxAgeFromCacheControl(text);
    if (!std::isfinite(maxAge))
        std::abort();
    if (auto date = tov::net::HTTPCookie::parseCookieDate(text); date && !std::isfinite(date->secondsSince1970))
        std::abort();
    (void)tov::StreamHTTPRequest::dateFromRFC1123String(text);
    return 0;
}
