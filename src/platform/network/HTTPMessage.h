// HTTP/1.x messages: a request head built from a method, a URL and fields
// (written with "Host" first and nothing else added), and a response head
// read by an incremental parser with bounds on its size, followed by the
// body's framing (a length, chunks, or the end of the connection).
//
// Not done here: no pipelining, no upgrades (a 101 answer is refused), no
// trailers kept (they are read and dropped), no request parsing.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/URL.h"
#include "network/HTTPHeaders.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tov::net {

enum class HTTPVersion { V1_0, V1_1 };

// How a request head names its target: the path for the server itself
// (without "Proxy-Authorization", which belongs to a proxy alone), or the
// absolute URL for an HTTP proxy in between.
enum class HTTPHeadForm { Origin, Absolute };

class HTTPMessage : public fd::Object {
public:
    // A request; the method is sent as given.
    static fd::Ref<HTTPMessage> request(std::string method, fd::URL url, HTTPVersion version);
    // An empty response, filled by HTTPResponseParser.
    static fd::Ref<HTTPMessage> response();

    HTTPMessage(bool isRequest, std::string method, std::optional<fd::URL> url, HTTPVersion version);

    bool isRequest() const { return isRequest_; }
    HTTPVersion version() const { return version_; }

    // ---- Requests -------------------------------------------------------------
    const std::string& requestMethod() const { return method_; }
    const std::optional<fd::URL>& requestURL() const { return url_; }
    // "Host" as the head carries it: the host ([...] for IPv6) and the port the URL names.
    std::string hostField() const;
    // The head: request line, "Host", the fields in order, an empty line. CR,
    // LF and NUL inside names and values are written as blanks.
    std::string serializedHead(HTTPHeadForm form = HTTPHeadForm::Origin) const;

    // ---- Fields ----------------------------------------------------------------
    // Replaces the first field of that name (any case) or appends one.
    void setHeaderField(std::string_view name, std::string_view value);
    void removeHeaderField(std::string_view name);
    std::optional<std::string> headerField(std::string_view name) const { return headerValue(fields_, name); }
    // Every field as sent or received, repeated names included.
    const HTTPHeaderFields& allHeaderFields() const { return fields_; }
    // One entry per name (the first spelling), repeated values joined with ", ".
    HTTPHeaderFields mergedHeaderFields() const;

    // ---- Responses -------------------------------------------------------------
    int statusCode() const { return statusCode_; }
    // The whole status line, "HTTP/1.1 200 OK".
    const std::string& statusLine() const { return statusLine_; }
    bool isHeaderComplete() const { return headerComplete_; }

private:
    friend class HTTPResponseParser;

    bool isRequest_;
    std::string method_;
    std::optional<fd::URL> url_;
    HTTPVersion version_;
    HTTPHeaderFields fields_;
    int statusCode_ = 0;
    std::string statusLine_;
    bool headerComplete_ = false;
};

// How a response body ends.
enum class HTTPFraming {
    None,    // no body (HEAD, 1xx, 204, 304)
    Length,  // "Content-Length" bytes
    Chunked, // chunks up to the last, empty one
    Close,   // everything until the server closes
};

// Reads one response from the bytes of a connection: its head (interim 1xx
// heads are skipped), then its body, decoded in place.
class HTTPResponseParser {
public:
    struct Limits {
        std::size_t maxHeadBytes = 64 * 1024;  // one head, status line and fields
        std::size_t maxFields = 256;
        std::size_t maxChunkLineBytes = 4096;  // a chunk-size line with its extensions
        std::size_t maxTrailerBytes = 16 * 1024;
    };
    enum class State { Head, Body, Done, Failed };

    explicit HTTPResponseParser(std::string_view requestMethod = "GET");
    HTTPResponseParser(std::string_view requestMethod, Limits limits);

    State state() const { return state_; }
    // Why the parser failed.
    const std::string& failure() const { return failure_; }

    // Takes bytes of the head; answers how many it used (the rest belongs to
    // the body). Once the head is complete the state is Body or Done.
    std::size_t parseHead(std::string_view bytes);
    // The response being read; complete once the state has left Head.
    const fd::Ref<HTTPMessage>& response() const { return response_; }
    HTTPFraming framing() const { return framing_; }
    // Body bytes still due with length framing.
    std::uint64_t remainingLength() const { return remaining_; }

    // Decodes raw body bytes in place: the body bytes they hold are moved to
    // the front of `bytes`. Answers the count of body bytes. Bytes past the
    // end of the message are dropped and make the connection unusable.
    std::size_t decodeBody(std::uint8_t* bytes, std::size_t length);
    // The most raw bytes worth reading now (never past the message's end with length framing).
    std::size_t rawReadLimit(std::size_t wanted) const;
    // The connection ended: completes a body framed by the close, fails any other.
    void connectionClosed();

    // Whether the connection may carry another request after this response:
    // HTTP/1.1 without "Connection: close", or HTTP/1.0 with
    // "Connection: keep-alive", and a body that did not end with the connection.
    bool isConnectionReusable() const;

private:
    bool takeHead(std::string_view head);
    bool settleFraming();
    void fail(std::string why);
    std::size_t decodeChunked(std::uint8_t* bytes, std::size_t length);

    enum class ChunkState { Size, Data, DataEnd, Trailer, Done };

    Limits limits_;
    std::string method_;
    State state_ = State::Head;
    std::string failure_;
    std::string headBuffer_;
    fd::Ref<HTTPMessage> response_;
    HTTPFraming framing_ = HTTPFraming::None;
    std::uint64_t remaining_ = 0;
    bool extraBytes_ = false;
    ChunkState chunkState_ = ChunkState::Size;
    std::string chunkLine_;
    std::size_t trailerBytes_ = 0;
    bool trailerLineEmpty_ = true;
};

} // namespace tov::net
