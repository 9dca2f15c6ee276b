// Request heads and the response parser.
#include "network/HTTPMessage.h"

#include "foundation/Text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace tov::net {

namespace {

// Spells out the ASCII ranges instead of calling isalnum, so the locale has no say and bytes above
// 0x7f are refused.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isControl(char c)
{
    // The unsigned cast matters where char is signed: a byte such as 0xe9 would otherwise be
    // negative, compare below 0x20 and count as a control character. Tab is let through.
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\t') || b == 0x7f;
}

std::string_view trimBlanks(std::string_view s)
{
    return fd::text::trim(s, fd::text::CharacterSet::Whitespace);
}

// A header line may not end early: CR, LF and NUL would cut it.
std::string headSafe(std::string_view text)
{
    std::string out(text);
    // One blank replaces each bad character, so the length stays the same and a value holding
    // "\r\n" cannot start a new header line.
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return out;
}

// Calls fn on each stretch of s between separators until fn returns false;
// false when it did. Heads are parsed on every reply, so nothing is collected.
template <class Fn> bool eachPiece(std::string_view s, char separator, Fn fn)
{
    // An empty s still yields one empty piece, and a trailing separator yields an empty last one:
    // "a,b," gives "a", "b" and "". Callers must expect empty pieces.
    for (;;) {
        std::size_t end = s.find(separator);
        // With no separator left, end is npos and substr takes the whole remainder.
        if (!fn(s.substr(0, end)))
            return false;
        if (end == std::string_view::npos)
            return true;
        s.remove_prefix(end + 1);
    }
}

bool hasToken(const std::optional<std::string>& value, std::string_view token)
{
    if (!value)
        return false;
    // The callback returns false on a match to stop the walk, so the result is negated. Whole
    // pieces are compared: "Keep-Alive, Close" holds "close", while "closed" does not.
    return !eachPiece(*value, ',', [&](std::string_view piece) {
        return !fd::text::caseInsensitiveEquals(trimBlanks(piece), token);
    });
}

} // namespace

// ---- HTTPMessage --------------------------------------------------------------

fd::Ref<HTTPMessage> HTTPMessage::request(std::string method, fd::URL url, HTTPVersion version)
{
    return fd::make<HTTPMessage>(true, std::move(method), std::move(url), version);
}

fd::Ref<HTTPMessage> HTTPMessage::response()
{
    // The version here is a placeholder until the parser stores the one from the status line.
    return fd::make<HTTPMessage>(false, std::string(), std::nullopt, HTTPVersion::V1_1);
}

HTTPMessage::HTTPMessage(bool isRequest, std::string method, std::optional<fd::URL> url, HTTPVersion version)
    : isRequest_(isRequest), method_(std::move(method)), url_(std::move(url)), version_(version)
{
}

std::string HTTPMessage::hostField() const
{
    if (!url_)
        return {};
    std::string host = url_->host();
    // A colon inside the host means an IPv6 address, which needs brackets to keep its own colons
    // apart from the port's. Host "::1" with port 8080 gives "[::1]:8080".
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    if (url_->port())
        host += ":" + std::to_string(*url_->port());
    return host;
}

std::string HTTPMessage::serializedHead(HTTPHeadForm form) const
{
    std::string head;
    head.reserve(256);
    head += headSafe(method_);
    head += ' ';
    if (url_ && form == HTTPHeadForm::Absolute)
        head += headSafe(fd::text::asciiLowercase(url_->scheme()) + "://" + hostField());
    head += url_ ? headSafe(url_->requestTarget()) : std::string("/");
    head += version_ == HTTPVersion::V1_0 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
    head += "Host: " + headSafe(hostField()) + "\r\n";
    for (const auto& [name, value] : fields_) {
        // A "Host" among the fields is skipped because the line above already wrote one from the
        // URL; a second would make the head ambiguous. In origin form the proxy's credentials are
        // held back from the server itself.
        if (fd::text::caseInsensitiveEquals(name, "Host") ||
            (form == HTTPHeadForm::Origin && fd::text::caseInsensitiveEquals(name, "Proxy-Authorization")))
            continue;
        head += headSafe(name);
        head += ": ";
        head += headSafe(value);
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

void HTTPMessage::setHeaderField(std::string_view name, std::string_view value)
{
    // The stored spelling of the name and its place in the order are kept; the value alone
    // changes.
    if (HTTPHeaderField* field = findHeaderField(fields_, name)) {
        field->second = std::string(value);
        return;
    }
    fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPMessage::removeHeaderField(std::string_view name)
{
    // Unlike setHeaderField, this touches every field of the name, not just the first.
    std::erase_if(fields_, [&](const HTTPHeaderField& f) { return fd::text::caseInsensitiveEquals(f.first, name); });
}

HTTPHeaderFields HTTPMessage::mergedHeaderFields() const
{
    HTTPHeaderFields merged;
    merged.reserve(fields_.size());
    for (const auto& [name, value] : fields_) {
        // Looks in merged rather than fields_, so the first occurrence fixes both spelling and
        // position. "A: 1" followed by "a: 2" becomes "A: 1, 2". The pointer is used before the
        // next emplace_back could move the entries.
        if (HTTPHeaderField* field = findHeaderField(merged, name)) {
            field->second += ", " + value;
            continue;
        }
        merged.emplace_back(name, value);
    }
    return merged;
}

// ---- HTTPResponseParser ---------------------------------------------------------

HTTPResponseParser::HTTPResponseParser(std::string_view requestMethod) : HTTPResponseParser(requestMethod, Limits())
{
}

// The method is kept because the answer to HEAD has no body whatever its fields say; see
// settleFraming.
HTTPResponseParser::HTTPResponseParser(std::string_view requestMethod, Limits limits)
    : limits_(limits), method_(requestMethod), response_(HTTPMessage::response())
{
}

// Failed is final: parseHead loops in Head alone and decodeBody works in Body alone, so later
// calls consume or yield nothing.
void HTTPResponseParser::fail(std::string why)
{
    state_ = State::Failed;
    failure_ = std::move(why);
}

std::size_t HTTPResponseParser::parseHead(std::string_view bytes)
{
    std::size_t used = 0;
    // More than one turn happens when an interim head was taken: its bytes are used up, the state
    // is still Head, and the next head is read from the rest of the same input.
    while (state_ == State::Head && used < bytes.size()) {
        std::string_view rest = bytes.substr(used);
        std::size_t old = headBuffer_.size();
        // The inner min keeps the subtraction from wrapping. The window then allows one byte
        // beyond the limit, which is how an oversized head becomes noticeable: with 65530 bytes
        // held and a limit of 65536, room is 6 and up to 7 bytes are appended.
        std::size_t room = limits_.maxHeadBytes - std::min(old, limits_.maxHeadBytes);
        // Look for the empty line in what is held plus what came; at most one head's bytes.
        std::string_view window = rest.substr(0, std::min(rest.size(), room + 1));
        headBuffer_.append(window);
        // Bytes that cannot begin a response fail at once rather than wait for a head's end.
        constexpr std::string_view kStart = "HTTP/1.";
        // Compares as much as has arrived, so "HT" passes and waits for more while "<h" fails on
        // the spot.
        const std::size_t prefix = std::min(headBuffer_.size(), kStart.size());
        if (std::string_view(headBuffer_).substr(0, prefix) != kStart.substr(0, prefix)) {
            fail("no HTTP response");
            return used + window.size();
        }
        // The scan resumes near the old end instead of at the start, so a head arriving in small
        // pieces is not searched again in full each time.
        std::size_t from = old >= 2 ? old - 2 : 0;
        std::size_t end = std::string::npos;
        for (std::size_t i = from; i < headBuffer_.size(); ++i) {
            // The i == 0 test protects the look back at i - 1.
            if (headBuffer_[i] != '\n' || i == 0)
                continue;
            // Two forms of empty line end a head, "\n\n" and "\n\r\n", so lines ended by a bare LF
            // are accepted too.
            if (headBuffer_[i - 1] == '\n') {
                end = i + 1;
                break;
            }
            if (headBuffer_[i - 1] == '\r' && i >= 2 && headBuffer_[i - 2] == '\n') {
                end = i + 1;
                break;
            }
        }
        if (end == std::string::npos) {
            if (headBuffer_.size() > limits_.maxHeadBytes) {
                fail("response head too large");
                return used + window.size();
            }
            return used + window.size();
        }
        // Bytes held from earlier calls were already counted as used then, so they are subtracted.
        // They contained no end, hence end is greater than old. With 20 held and the end at 25,
        // this call uses 5.
        std::size_t taken = end - old;
        used += taken;
        // A copy is needed because headBuffer_ is cleared for a possible next head while takeHead
        // works with views into this one.
        std::string head = headBuffer_.substr(0, end);
        headBuffer_.clear();
        // The end may lie in the one extra byte of the window, so a complete head is measured as
        // well.
        if (head.size() > limits_.maxHeadBytes) {
            fail("response head too large");
            return used;
        }
        if (!takeHead(head))
            return used;
    }
    return used;
}

// One head; false when it failed. An interim 1xx head leaves the state at Head.
bool HTTPResponseParser::takeHead(std::string_view head)
{
    if (head.find('\0') != std::string_view::npos) {
        fail("NUL in response head");
        return false;
    }
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n')) + 1);
    // Splitting at LF and dropping one CR handles both line endings. The views point into head, so
    // they must not outlive this call.
    eachPiece(head, '\n', [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        return true;
    });
    // The empty line that ends the head, and the empty piece after its last LF, are no header
    // lines.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.empty()) {
        fail("empty response head");
        return false;
    }
    std::string_view status = lines.front();
    // "HTTP/1.x SSS reason"
    if (status.size() < 12 || !status.starts_with("HTTP/1.") || status[7] < '0' || status[7] > '9' ||
        status[8] != ' ') {
        fail("bad status line");
        return false;
    }
    // Any minor digit other than 0 is treated as 1.1, so "HTTP/1.2" is too.
    HTTPVersion version = status[7] == '0' ? HTTPVersion::V1_0 : HTTPVersion::V1_1;
    std::string_view digits = status.substr(9, 3);
    // The reason may be missing, as in "HTTP/1.1 200", but a fourth digit is refused: in "HTTP/1.1
    // 2000" position 12 is not a blank.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        digits[0] < '1' || digits[0] > '5' || (status.size() > 12 && status[12] != ' ')) {
        fail("bad status code");
        return false;
    }
    for (char c : status)
        if (isControl(c)) {
            fail("bad status line");
            return false;
        }
    int code = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');

    HTTPHeaderFields fields;
    // Capped by maxFields so that a head of many short lines cannot reserve more than could be
    // stored. lines holds at least the status line, so the subtraction cannot wrap.
    fields.reserve(std::min(lines.size() - 1, limits_.maxFields));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // A line starting with a blank continues the previous value: "X: a" followed by "  b"
        // gives "a b". Directly after the status line there is nothing to continue.
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (fields.empty()) {
                fail("folded line without a field");
                return false;
            }
            fields.back().second += " ";
            fields.back().second += trimBlanks(line);
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            fail("bad header line");
            return false;
        }
        std::string_view name = line.substr(0, colon);
        // A blank is no token character, so "Host : x" fails here instead of yielding a name with
        // a trailing blank.
        if (!std::all_of(name.begin(), name.end(), isTokenChar)) {
            fail("bad header name");
            return false;
        }
        std::string_view value = trimBlanks(line.substr(colon + 1));
        if (std::any_of(value.begin(), value.end(), isControl)) {
            fail("control character in a header value");
            return false;
        }
        // Tested before the append, so exactly maxFields fields are accepted.
        if (fields.size() == limits_.maxFields) {
            fail("too many header fields");
            return false;
        }
        fields.emplace_back(std::string(name), std::string(value));
    }

    // The fields of an interim head were checked like any others but are dropped here; response_
    // is untouched and the state stays Head, which sends parseHead round again.
    if (code / 100 == 1) {
        if (code == 101) {
            fail("protocol switch refused");
            return false;
        }
        return true; // interim: the real head follows
    }
    // The response is filled before settleFraming, which reads the code and fields from it. A
    // framing failure therefore leaves a filled response beside state Failed.
    response_->version_ = version;
    response_->statusCode_ = code;
    response_->statusLine_ = std::string(status);
    response_->fields_ = std::move(fields);
    response_->headerComplete_ = true;
    return settleFraming();
}

bool HTTPResponseParser::settleFraming()
{
    const int code = response_->statusCode();
    // Comes before the length fields because these answers may carry a "Content-Length" with no
    // body behind it. Waiting for those bytes would hang or eat the next response.
    if (fd::text::caseInsensitiveEquals(method_, "HEAD") || code == 204 || code == 304) {
        framing_ = HTTPFraming::None;
        state_ = State::Done;
        return true;
    }
    // Takes precedence over "Content-Length", which is not looked at once a coding is present.
    if (auto coding = response_->headerField("Transfer-Encoding")) {
        std::string_view last = *coding;
        // The last coding decides: "gzip, chunked" leaves " chunked". Without a comma rfind gives
        // npos, and adding 1 wraps to 0, so nothing is removed.
        last.remove_prefix(std::min(last.size(), last.rfind(',') + 1));
        framing_ = fd::text::caseInsensitiveEquals(trimBlanks(last), "chunked") ? HTTPFraming::Chunked
                                                                                : HTTPFraming::Close;
        state_ = State::Body;
        return true;
    }
    std::optional<std::uint64_t> length;
    for (const auto& [name, value] : response_->allHeaderFields()) {
        if (!fd::text::caseInsensitiveEquals(name, "Content-Length"))
            continue;
        // Repeated fields and lists are fine as long as the numbers agree: "5, 5" means 5, while
        // "5, 6" fails. An empty piece, as in "5,", fails too.
        bool sound = eachPiece(value, ',', [&](std::string_view piece) {
            piece = trimBlanks(piece);
            if (piece.empty() || piece.size() > 19 ||
                !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                fail("bad Content-Length");
                return false;
            }
            // Nineteen digits stay below 2^64, so this sum cannot overflow.
            std::uint64_t n = 0;
            for (char c : piece)
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
            if (length && *length != n) {
                fail("conflicting Content-Length");
                return false;
            }
            length = n;
            return true;
        });
        if (!sound)
            return false;
    }
    if (length) {
        framing_ = HTTPFraming::Length;
        remaining_ = *length;
        // A zero length must finish here, since no body byte will come to make decodeBody do it.
        state_ = remaining_ == 0 ? State::Done : State::Body;
        return true;
    }
    framing_ = HTTPFraming::Close;
    state_ = State::Body;
    return true;
}

std::size_t HTTPResponseParser::rawReadLimit(std::size_t wanted) const
{
    if (state_ != State::Body)
        return 0;
    // Stopping at the message's end leaves later bytes on the connection. The min is taken in 64
    // bits and is at most wanted, so the cast back loses nothing.
    if (framing_ == HTTPFraming::Length)
        return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, remaining_));
    return wanted;
}

std::size_t HTTPResponseParser::decodeBody(std::uint8_t* bytes, std::size_t length)
{
    if (length == 0)
        return 0;
    // Bytes after Done are remembered through extraBytes_, which later rules out reuse of the
    // connection.
    if (state_ != State::Body) {
        if (state_ == State::Done)
            extraBytes_ = true;
        return 0;
    }
    switch (framing_) {
    case HTTPFraming::Length: {
        // The body bytes already sit at the front, so nothing moves. With 4 due and 10 given, 4
        // are answered, the state becomes Done and the other 6 count as extra.
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(length, remaining_));
        remaining_ -= take;
        if (remaining_ == 0)
            state_ = State::Done;
        if (take < length)
            extraBytes_ = true;
        return take;
    }
    // Every byte is body, and the end comes through connectionClosed.
    case HTTPFraming::Close: return length;
    case HTTPFraming::Chunked: return decodeChunked(bytes, length);
    case HTTPFraming::None: extraBytes_ = true; return 0;
    }
    return 0;
}

// A state machine whose position lives in members, so input may break off at any byte.
// "4\r\nWiki\r\n0\r\n\r\n" passes through Size, Data, DataEnd, Size and Trailer and leaves "Wiki"
// at the front with 4 as the answer. On failure the answer counts the body bytes decoded before
// it.
std::size_t HTTPResponseParser::decodeChunked(std::uint8_t* bytes, std::size_t length)
{
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < length && state_ == State::Body) {
        switch (chunkState_) {
        case ChunkState::Size: {
            char c = static_cast<char>(bytes[in++]);
            if (c != '\n') {
                chunkLine_ += c;
                // Bounds what is stored while waiting for the LF; a CR counts towards it.
                if (chunkLine_.size() > limits_.maxChunkLineBytes) {
                    fail("chunk-size line too long");
                    return out;
                }
                break;
            }
            std::string_view line = chunkLine_;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            // Extensions after ';' are ignored: "1a;x=y" leaves "1a", a chunk of 26 bytes.
            line = trimBlanks(line.substr(0, line.find(';')));
            // Sixteen hex digits fit 64 bits and signs or "0x" are refused, so stoull below can
            // neither throw nor see a prefix.
            if (line.empty() || line.size() > 16 ||
                !std::all_of(line.begin(), line.end(), [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); })) {
                fail("bad chunk size");
                return out;
            }
            std::uint64_t size = std::stoull(std::string(line), nullptr, 16);
            // No body length beyond a signed 64-bit offset.
            if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                fail("chunk size too large");
                return out;
            }
            chunkLine_.clear();
            if (size == 0) {
                chunkState_ = ChunkState::Trailer;
                trailerLineEmpty_ = true;
            } else {
                remaining_ = size;
                chunkState_ = ChunkState::Data;
            }
            break;
        }
        case ChunkState::Data: {
            auto take = static_cast<std::size_t>(std::min<std::uint64_t>(length - in, remaining_));
            // Output never overtakes input, as out is at most in, but the two ranges may overlap,
            // hence memmove and not memcpy.
            std::memmove(bytes + out, bytes + in, take);
            out += take;
            in += take;
            remaining_ -= take;
            if (remaining_ == 0) {
                chunkState_ = ChunkState::DataEnd;
                // chunkLine_ starts empty for DataEnd, which uses it to note that a CR was seen.
                chunkLine_.clear();
            }
            break;
        }
        case ChunkState::DataEnd: {
            char c = static_cast<char>(bytes[in++]);
            // One CR is accepted before the LF; a second one finds chunkLine_ filled and fails
            // below. A bare LF is accepted as well.
            if (c == '\r' && chunkLine_.empty()) {
                chunkLine_ = "\r";
                break;
            }
            if (c != '\n') {
                fail("chunk not followed by a line end");
                return out;
            }
            chunkLine_.clear();
            chunkState_ = ChunkState::Size;
            break;
        }
        case ChunkState::Trailer: {
            char c = static_cast<char>(bytes[in++]);
            // Counts all trailer bytes, line ends included, across calls, so an endless trailer is
            // cut off though none of it is stored.
            if (++trailerBytes_ > limits_.maxTrailerBytes) {
                fail("trailer too large");
                return out;
            }
            if (c == '\r')
                break;
            if (c != '\n') {
                trailerLineEmpty_ = false;
                break;
            }
            // An LF on a line without other characters ends the message; after a trailer field the
            // flag is reset and reading goes on.
            if (trailerLineEmpty_) {
                chunkState_ = ChunkState::Done;
                state_ = State::Done;
            }
            trailerLineEmpty_ = true;
            break;
        }
        case ChunkState::Done: break;
        }
    }
    // Failures have returned already, so bytes left over here lie behind a finished message.
    if (in < length)
        extraBytes_ = true;
    return out;
}

void HTTPResponseParser::connectionClosed()
{
    if (state_ == State::Head) {
        fail("connection closed before the response head");
        return;
    }
    // A close after Done or Failed changes nothing.
    if (state_ != State::Body)
        return;
    if (framing_ == HTTPFraming::Close) {
        state_ = State::Done;
        return;
    }
    // With length or chunks the end is known in advance, so an early close means a cut-off body.
    fail("connection closed before the end of the body");
}

bool HTTPResponseParser::isConnectionReusable() const
{
    // A body framed by the close has used up the connection, and extra bytes would be taken for
    // the start of the next response.
    if (state_ != State::Done || framing_ == HTTPFraming::Close || extraBytes_)
        return false;
    auto connection = response_->headerField("Connection");
    if (hasToken(connection, "close"))
        return false;
    // Without a "Connection" field hasToken answers false, so 1.0 defaults to closing while 1.1
    // falls through to staying open.
    if (response_->version() == HTTPVersion::V1_0)
        return hasToken(connection, "keep-alive");
    return true;
}

} // namespace tov::net
