// Response heads and framing from raw bytes, fed in pieces whose size the
// first byte picks: never a crash, never more body than bytes, and a
// length-framed body that ends has exactly its length.
#include "network/HTTPMessage.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    using tov::net::HTTPResponseParser;
    HTTPResponseParser::Limits limits;
    limits.maxHeadBytes = 4096;
    limits.maxFields = 32;
    HTTPResponseParser parser((data[0] & 1) ? "HEAD" : "GET", limits);
    std::size_t step = data[0] / 2 + 1;
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t body = 0;
    std::size_t raw = 0;
    for (std::size_t at = 0; at < bytes.size() && parser.state() != HTTPResponseParser::State::Failed; at += step) {
        std::string piece = bytes.substr(at, step);
        std::size_t used = parser.state() == HTTPResponseParser::State::Head ? parser.parseHead(piece) : 0;
        if (used > piece.size())
            std::abort();
        std::size_t rest = piece.size() - used;
        raw += rest;
        std::size_t n = parser.decodeBody(reinterpret_cast<std::uint8_t*>(piece.data() + used), rest);
        if (n > rest)
            std::abort();
        body += n;
    }
    if (body > raw)
        std::abort();
    std::uint64_t length = 0;
    bool lengthFramed = parser.state() != HTTPResponseParser::State::Head && parser.framing() == tov::net::HTTPFraming::Length;
    if (lengthFramed)
        length = parser.remainingLength() + body;
    parser.connectionClosed();
    if (lengthFramed && parser.state() == HTTPResponseParser::State::Done && body != length)
        std::abort();
    (void)parser.isConnectionReusable();
    (void)parser.response()->mergedHeaderFields();
    return 0;
}
