/*
 * Answers 401 and 407 responses with Basic, Digest or NTLM credentials. fromResponse() parses the
 * challenge headers and keeps the strongest scheme it can answer, and apply() writes the matching
 * authorization header into a request. When that request is refused, updateFromResponse() moves
 * NTLM to its next message, takes a new Digest nonce, or marks the object invalid, after which
 * apply() does nothing. The parser and message builders in the auth namespace keep no state; the
 * nonce count and the NTLM stage live in the object between rounds.
 */
#include "network/HTTPAuthentication.h"

#include "foundation/Base64.h"
#include "foundation/Text.h"
#include "network/HTTPMessage.h"
#include "network/HTTPReadStream.h"
#include "security/Digest.h"
#include "security/Hmac.h"
#include "security/Random.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tov::net {

namespace auth {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The characters '+' and '/' count as token characters, so base64 text is read as one token up to
// its '=' padding.
bool isTokenChar(char c) { return !isBlank(c) && c != ',' && c != '=' && c != '"'; }

struct ChallengeCursor {
    std::string_view text;
    std::size_t at = 0;

    bool atEnd() const { return at >= text.size(); }
    char peek() const { return atEnd() ? '\0' : text[at]; }
    void skipBlanks()
    {
        while (!atEnd() && isBlank(text[at]))
            ++at;
    }
    void skipSeparators()
    {
        while (!atEnd() && (isBlank(text[at]) || text[at] == ','))
            ++at;
    }
    std::string token()
    {
        const std::size_t start = at;
        while (!atEnd() && isTokenChar(text[at]))
            ++at;
        return std::string(text.substr(start, at - start));
    }
    // Call it with the cursor on the opening quote, which is skipped unchecked. A backslash is
    // dropped and the character after it taken as it is; without a closing quote the rest of the
    // text is the value.
    std::string quoted()
    {
        std::string out;
        ++at; // opening quote
        while (!atEnd() && text[at] != '"') {
            if (text[at] == '\\' && at + 1 < text.size())
                ++at;
            out.push_back(text[at++]);
        }
        if (!atEnd())
            ++at;
        return out;
    }
    // After a token: whether only '=' padding follows before a comma or the end (token68).
    bool paddingEnds() const
    {
        // Looks ahead on a copy of the position. After the token in `abc==, Basic` it passes both
        // '=' and finds the comma, so this is a token68; in `realm="x"` a quote follows the '=',
        // so it is a parameter.
        std::size_t i = at;
        while (i < text.size() && text[i] == '=')
            ++i;
        while (i < text.size() && isBlank(text[i]))
            ++i;
        return i >= text.size() || text[i] == ',';
    }
};

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

std::string md5Hex(std::string_view text) { return sec::hexDigest(sec::DigestAlgorithm::MD5, text); }

void putLE16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v)
{
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void putLE32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t getLE16(std::span<const std::uint8_t> in, std::size_t at)
{
    return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}
std::uint32_t getLE32(std::span<const std::uint8_t> in, std::size_t at)
{
    return static_cast<std::uint32_t>(in[at]) | (static_cast<std::uint32_t>(in[at + 1]) << 8) |
           (static_cast<std::uint32_t>(in[at + 2]) << 16) | (static_cast<std::uint32_t>(in[at + 3]) << 24);
}

// UTF-8 to UTF-16LE; malformed bytes become U+FFFD.
std::vector<std::uint8_t> utf16le(std::string_view text)
{
    std::vector<std::uint8_t> out;
    // Enough for any input: a single byte gives one 2-byte unit, and a 4-byte sequence gives two
    // units.
    out.reserve(text.size() * 2);
    auto unit = [&out](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Stays in place for a byte that can start no sequence, such as a lone 0x80, which is then
        // passed over alone.
        std::uint32_t cp = 0xFFFD;
        std::size_t n = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4;
        }
        if (n > 1) {
            if (i + n > text.size()) {
                n = 1;
            } else {
                // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
                // three, 0x07 for four. For C3 A9 that is 3, and (3 << 6) | 0x29 gives U+00E9.
                cp = b & (0x7F >> n);
                for (std::size_t k = 1; k < n; ++k) {
                    const auto c = static_cast<unsigned char>(text[i + k]);
                    if ((c & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        // Only the lead byte is used up, so the byte that broke the sequence is
                        // read again as a possible start.
                        n = 1;
                        break;
                    }
                    cp = (cp << 6) | (c & 0x3F);
                }
            }
        }
        i += n;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            // Splits into a surrogate pair. U+1F600 leaves 0xF600 here, whose upper bits 0x3D give
            // D83D and lower bits 0x200 give DE00.
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            // A 4-byte lead can carry values beyond the Unicode range, which are replaced here.
            unit(cp > 0x10FFFF ? 0xFFFD : cp);
        }
    }
    return out;
}

// Upper-cases ASCII letters only: the servers' own rule for other letters is not ours to guess.
std::string upperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return out;
}

std::vector<std::uint8_t> concat(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    std::vector<std::uint8_t> out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

constexpr std::uint8_t kNTLMSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::uint32_t kNTLMNegotiateUnicode = 0x00000001;
constexpr std::uint32_t kNTLMFlagsSent = 0x00088207; // Unicode, OEM, target, NTLM, always sign, extended security
// Seconds from the start of 1601, where Windows file times begin, to the Unix epoch.
constexpr std::uint64_t kFileTimeEpochOffset = 11644473600ULL;

} // namespace

// The parser lower-cases parameter names, so ask for them in lower case. The first of duplicate
// names wins, and the pointer is good only while params is unchanged.
const std::string* ParsedChallenge::param(std::string_view name) const
{
    for (const auto& p : params)
        if (p.name == name)
            return &p.value;
    return nullptr;
}

// Commas separate both challenges and parameters, so a name without '=' after it marks the next
// scheme. In `Digest nonce="b", Basic realm="c"` the word Basic is followed by a blank and an 'r',
// so the cursor goes back to it and a second challenge starts.
std::vector<ParsedChallenge> parseChallenges(std::string_view headerValue)
{
    std::vector<ParsedChallenge> out;
    ChallengeCursor cur{headerValue};
    cur.skipSeparators();
    while (!cur.atEnd()) {
        std::string scheme = cur.token();
        if (scheme.empty()) {
            // An empty token means the cursor stands on a quote or '='. Each branch moves at least
            // one character on, which keeps the loop from standing still.
            if (cur.peek() == '"')
                cur.quoted(); // a stray quoted text is skipped whole
            else
                ++cur.at;
            cur.skipSeparators();
            continue;
        }
        ParsedChallenge challenge;
        challenge.scheme = std::move(scheme);
        cur.skipBlanks();
        // token68 right after the scheme
        const std::size_t save = cur.at;
        std::string first = cur.token();
        // A scheme alone, such as `NTLM` starting a handshake, has an empty first token here and
        // ends up with neither token nor parameters.
        if (!first.empty() && cur.paddingEnds()) {
            while (cur.peek() == '=')
                first.push_back(cur.text[cur.at++]);
            challenge.token = std::move(first);
        } else {
            cur.at = save;
            while (!cur.atEnd()) {
                cur.skipSeparators();
                const std::size_t nameAt = cur.at;
                std::string name = cur.token();
                cur.skipBlanks();
                if (name.empty() || cur.peek() != '=') {
                    cur.at = nameAt; // the next challenge's scheme
                    break;
                }
                ++cur.at;
                cur.skipBlanks();
                std::string value = cur.peek() == '"' ? cur.quoted() : cur.token();
                challenge.params.push_back({lower(std::move(name)), std::move(value)});
                cur.skipBlanks();
                // Without a comma no further parameter is expected; the outer loop reads what
                // follows as a new scheme.
                if (cur.peek() != ',')
                    break;
            }
        }
        out.push_back(std::move(challenge));
        cur.skipSeparators();
    }
    return out;
}

std::string basicAuthorization(std::string_view user, std::string_view password)
{
    std::string pair;
    pair.append(user).append(":").append(password);
    return "Basic " + fd::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
}

std::string digestResponse(const DigestInput& in)
{
    std::string ha1 = md5Hex(in.user + ":" + in.realm + ":" + in.password);
    // The session variant mixes both nonces into the first hash, which is why applyDigest() makes
    // a cnonce for it even without qop.
    if (fd::text::caseInsensitiveEquals(in.algorithm, "MD5-sess"))
        ha1 = md5Hex(ha1 + ":" + in.nonce + ":" + in.cnonce);
    const std::string ha2 = md5Hex(in.method + ":" + in.uri);
    // The older form, for servers that did not offer qop "auth": neither the count nor the cnonce
    // enters this last hash.
    if (!in.qopAuth)
        return md5Hex(ha1 + ":" + in.nonce + ":" + ha2);
    // Eight hex digits and the terminator; a count of 10 becomes 0000000a. applyDigest() must send
    // the same text as nc, or the server computes another hash.
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", in.nonceCount);
    return md5Hex(ha1 + ":" + in.nonce + ":" + nc + ":" + in.cnonce + ":auth:" + ha2);
}

std::vector<std::uint8_t> ntlmNegotiate()
{
    // Signature, message type 1 at offset 8 and flags at 12. The remaining 16 bytes stay zero,
    // which declares an empty domain and workstation.
    std::vector<std::uint8_t> out(32, 0);
    std::copy(std::begin(kNTLMSignature), std::end(kNTLMSignature), out.begin());
    putLE32(out, 8, 1);
    putLE32(out, 12, kNTLMFlagsSent);
    return out;
}

std::optional<NTLMChallenge> parseNTLMChallenge(std::span<const std::uint8_t> m)
{
    // The first 32 bytes reach to the end of the server challenge at 24 to 31, so the fixed fields
    // can be read once this has passed.
    if (m.size() < 32 || !std::equal(std::begin(kNTLMSignature), std::end(kNTLMSignature), m.begin()) ||
        getLE32(m, 8) != 2)
        return std::nullopt;
    NTLMChallenge c;
    c.flags = getLE32(m, 20);
    std::copy(m.begin() + 24, m.begin() + 32, c.serverChallenge);
    // The length and offset of the target information lie in bytes 40 to 47. A shorter message is
    // still accepted, with targetInfo left empty.
    if (m.size() >= 48) {
        const std::size_t length = getLE16(m, 40);
        const std::size_t offset = getLE32(m, 44);
        if (length > 0) {
            // Both numbers come from the server. Checking the offset first keeps the subtraction
            // from going below zero, and no sum is formed that could wrap.
            if (offset > m.size() || length > m.size() - offset)
                return std::nullopt;
            c.targetInfo.assign(m.begin() + static_cast<std::ptrdiff_t>(offset),
                                m.begin() + static_cast<std::ptrdiff_t>(offset + length));
        }
    }
    return c;
}

std::vector<std::uint8_t> ntowfV2(std::string_view password, std::string_view user, std::string_view domain)
{
    const auto ntHash = sec::digest(sec::DigestAlgorithm::MD4, utf16le(password));
    // Only the user name is upper-cased; the domain goes in as typed. User alice in domain Corp
    // gives ALICECorp, and other casing would yield a key the server does not share.
    const auto identity = utf16le(upperAscii(user) + std::string(domain));
    return sec::hmac(sec::DigestAlgorithm::MD5, ntHash, identity);
}

NTLMv2Response ntlmV2Response(std::span<const std::uint8_t> key, const std::uint8_t serverChallenge[8],
                              const std::uint8_t clientChallenge[8], std::uint64_t timestamp,
                              std::span<const std::uint8_t> targetInfo)
{
    // Fixed part of the blob: two version bytes, six zeros, the time at 8, the client challenge at
    // 16 and four zeros. The target information and four more zeros follow.
    std::vector<std::uint8_t> blob(28, 0);
    blob[0] = 1;
    blob[1] = 1;
    for (int i = 0; i < 8; ++i)
        blob[8 + i] = static_cast<std::uint8_t>(timestamp >> (8 * i));
    std::copy(clientChallenge, clientChallenge + 8, blob.begin() + 16);
    blob.insert(blob.end(), targetInfo.begin(), targetInfo.end());
    blob.insert(blob.end(), 4, 0);

    const std::span<const std::uint8_t> server(serverChallenge, 8);
    const std::span<const std::uint8_t> client(clientChallenge, 8);
    NTLMv2Response r;
    const auto proof = sec::hmac(sec::DigestAlgorithm::MD5, key, concat(server, blob));
    // The server needs the blob to recompute the proof, so it travels behind it. With no target
    // information that is 16 + 32 = 48 bytes.
    r.ntResponse = concat(proof, blob);
    r.lmResponse = concat(sec::hmac(sec::DigestAlgorithm::MD5, key, concat(server, client)), client);
    r.sessionBaseKey = sec::hmac(sec::DigestAlgorithm::MD5, key, proof);
    return r;
}

std::vector<std::uint8_t> ntlmAuthenticate(const NTLMChallenge& challenge, const HTTPCredentials& credentials,
                                           std::string_view workstation, const std::uint8_t clientChallenge[8],
                                           std::uint64_t timestamp)
{
    // The server's own time, when it sends one, keeps the answer inside its window.
    std::span<const std::uint8_t> info(challenge.targetInfo);
    // The target information is a list of entries, each a 2-byte id, a 2-byte length and the
    // value. An id of 0 ends it, and so does an entry running past the end; the caller's timestamp
    // then stays unless a server time was already found.
    for (std::size_t at = 0; at + 4 <= info.size();) {
        const std::uint16_t id = getLE16(info, at);
        const std::size_t length = getLE16(info, at + 2);
        if (id == 0 || at + 4 + length > info.size())
            break;
        if (id == 7 && length == 8) {
            timestamp = 0;
            // The value is little-endian, so it is gathered from its last byte to its first.
            for (int i = 7; i >= 0; --i)
                timestamp = (timestamp << 8) | info[at + 4 + static_cast<std::size_t>(i)];
        }
        at += 4 + length;
    }
    const auto key = ntowfV2(credentials.password, credentials.user, credentials.domain);
    const auto response = ntlmV2Response(key, challenge.serverChallenge, clientChallenge, timestamp, info);

    // The names go out in the encoding the server chose. The flags written at the end repeat the
    // same bit, so the server decodes them the same way.
    const bool unicode = (challenge.flags & kNTLMNegotiateUnicode) != 0;
    auto text = [unicode](std::string_view s) {
        return unicode ? utf16le(s) : std::vector<std::uint8_t>(s.begin(), s.end());
    };
    // The order is fixed by the message layout: the 8-byte descriptors at 12, 20, 28, 36, 44 and
    // 52 belong to these fields in turn. The last one, the session key, is left empty.
    const std::vector<std::uint8_t> fields[] = {response.lmResponse, response.ntResponse, text(credentials.domain),
                                                text(credentials.user), text(workstation), {}};
    std::vector<std::uint8_t> out(64, 0);
    std::copy(std::begin(kNTLMSignature), std::end(kNTLMSignature), out.begin());
    putLE32(out, 8, 3);
    std::size_t field = 12;
    for (const auto& f : fields) {
        putLE16(out, field, static_cast<std::uint16_t>(f.size()));
        putLE16(out, field + 2, static_cast<std::uint16_t>(f.size()));
        // The payload offset is the size before the field is appended, so this must come before
        // the insert. The 24-byte LM response starts at 64, right after the header, and the NT
        // response therefore at 88.
        putLE32(out, field + 4, static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), f.begin(), f.end());
        field += 8;
    }
    putLE32(out, 60, (kNTLMFlagsSent & ~kNTLMNegotiateUnicode) | (challenge.flags & kNTLMNegotiateUnicode));
    return out;
}

} // namespace auth

struct HTTPAuthentication::Challenge : auth::ParsedChallenge {};

namespace {

const char* authenticateField(bool proxy) { return proxy ? "Proxy-Authenticate" : "WWW-Authenticate"; }
const char* authorizationField(bool proxy) { return proxy ? "Proxy-Authorization" : "Authorization"; }

// Strongest first; Digest with an algorithm we do not speak is left out.
int schemeRank(const auth::ParsedChallenge& c)
{
    if (fd::text::caseInsensitiveEquals(c.scheme, kHTTPAuthenticationSchemeNTLM))
        return 3;
    if (fd::text::caseInsensitiveEquals(c.scheme, kHTTPAuthenticationSchemeDigest)) {
        const std::string* algorithm = c.param("algorithm");
        const bool known = !algorithm || fd::text::caseInsensitiveEquals(*algorithm, "MD5") ||
                           fd::text::caseInsensitiveEquals(*algorithm, "MD5-sess");
        // A Digest challenge without a nonce ranks 0 because takeChallenge() reads the nonce
        // without checking for it.
        return known && c.param("nonce") ? 2 : 0;
    }
    if (fd::text::caseInsensitiveEquals(c.scheme, kHTTPAuthenticationSchemeBasic))
        return 1;
    return 0;
}

// Servers may send one header field for each scheme or list several in one field; both end in a
// single list, in the order received.
std::vector<auth::ParsedChallenge> responseChallenges(const HTTPMessage& response, bool proxy)
{
    std::vector<auth::ParsedChallenge> all;
    for (const auto& [name, value] : response.allHeaderFields()) {
        if (!fd::text::caseInsensitiveEquals(name, authenticateField(proxy)))
            continue;
        auto some = auth::parseChallenges(value);
        std::move(some.begin(), some.end(), std::back_inserter(all));
    }
    return all;
}

const auth::ParsedChallenge* bestChallenge(const std::vector<auth::ParsedChallenge>& all)
{
    const auth::ParsedChallenge* best = nullptr;
    // The strict comparison keeps the first of equally strong challenges, and rank 0 is never
    // picked. The result points into the vector passed in, which must outlive it.
    for (const auto& c : all)
        if (schemeRank(c) > 0 && (!best || schemeRank(c) > schemeRank(*best)))
            best = &c;
    return best;
}

const auth::ParsedChallenge* challengeFor(const std::vector<auth::ParsedChallenge>& all, std::string_view scheme)
{
    for (const auto& c : all)
        if (fd::text::caseInsensitiveEquals(c.scheme, scheme))
            return &c;
    return nullptr;
}

} // namespace

fd::Ref<HTTPAuthentication> HTTPAuthentication::fromResponse(const HTTPMessage& response)
{
    const bool proxy = response.statusCode() == 407;
    if (!proxy && response.statusCode() != 401)
        return nullptr;
    // Must stay a named variable: the chosen challenge points into it until takeChallenge() has
    // copied what it needs.
    const auto all = responseChallenges(response, proxy);
    const auth::ParsedChallenge* best = bestChallenge(all);
    if (!best)
        return nullptr;
    auto authentication = fd::make<HTTPAuthentication>(proxy);
    authentication->takeChallenge(static_cast<const Challenge&>(*best));
    return authentication;
}

HTTPAuthentication::HTTPAuthentication(bool proxy) : proxy_(proxy) {}
HTTPAuthentication::~HTTPAuthentication() = default;

bool HTTPAuthentication::requiresAccountDomain() const { return method_ == kHTTPAuthenticationSchemeNTLM; }
bool HTTPAuthentication::requiresOrderedRequests() const { return method_ == kHTTPAuthenticationSchemeNTLM; }

// Expects a challenge that schemeRank() puts above 0, since anything that is neither NTLM nor
// Digest is taken as Basic. NTLM has nothing to store yet; its challenge arrives in a later
// response.
void HTTPAuthentication::takeChallenge(const Challenge& c)
{
    if (fd::text::caseInsensitiveEquals(c.scheme, kHTTPAuthenticationSchemeNTLM)) {
        method_ = kHTTPAuthenticationSchemeNTLM;
        return;
    }
    method_ = fd::text::caseInsensitiveEquals(c.scheme, kHTTPAuthenticationSchemeDigest) ? kHTTPAuthenticationSchemeDigest
                                                                                  : kHTTPAuthenticationSchemeBasic;
    // A renewed challenge without a realm keeps the earlier one.
    if (const std::string* realm = c.param("realm"))
        realm_ = *realm;
    if (method_ == kHTTPAuthenticationSchemeDigest) {
        nonce_ = *c.param("nonce");
        opaque_ = c.param("opaque") ? *c.param("opaque") : std::string();
        algorithm_ = c.param("algorithm") ? *c.param("algorithm") : std::string();
        qopAuth_ = false;
        // The value is a list such as "auth-int, auth", and only the exact entry auth counts. If
        // just auth-int is offered, the answer uses the form without qop.
        if (const std::string* qop = c.param("qop")) {
            for (const auto& option : fd::text::split(*qop, ","))
                if (fd::text::caseInsensitiveEquals(fd::text::trimCharacters(option, " \t"), "auth"))
                    qopAuth_ = true;
        }
        // The count belongs to the nonce, so a new nonce starts over and its first answer carries
        // 00000001.
        nonceCount_ = 0;
    }
}

void HTTPAuthentication::updateFromResponse(const HTTPMessage& response)
{
    // Until apply() has succeeded once, a refusal says nothing about the credentials.
    if (invalid_ || applied_ == 0)
        return;
    const auto all = responseChallenges(response, proxy_);
    const auth::ParsedChallenge* same = challengeFor(all, method_);
    if (!same) {
        // The scheme in use is no longer offered: another one we could answer makes the type the
        // reason, otherwise the password is blamed. The status code is not looked at, so pass in
        // only refusals; a success without a challenge would also end here.
        invalid_ = bestChallenge(all) ? kHTTPAuthenticationTypeUnsupported : kHTTPAuthenticationBadPassword;
        return;
    }
    if (method_ == kHTTPAuthenticationSchemeNTLM) {
        // Only the reply to the first message may carry a challenge. A bare NTLM header at this
        // stage, an unreadable message, or any refusal after the final message means the
        // credentials failed.
        if (ntlmStage_ == 1 && !same->token.empty()) {
            auto bytes = fd::base64::decode(same->token);
            if (bytes && auth::parseNTLMChallenge(*bytes)) {
                ntlmChallenge_ = std::move(*bytes);
                ntlmStage_ = 2;
                return;
            }
        }
        invalid_ = kHTTPAuthenticationBadPassword;
        return;
    }
    if (method_ == kHTTPAuthenticationSchemeDigest) {
        const std::string* stale = same->param("stale");
        // Stale means the nonce ran out while the credentials may be right, so the object stays
        // valid. The rank test makes sure that the new challenge has a nonce and a known algorithm
        // before it is taken.
        if (stale && fd::text::caseInsensitiveEquals(*stale, "true") && schemeRank(*same) == 2) {
            takeChallenge(static_cast<const Challenge&>(*same));
            return;
        }
    }
    invalid_ = lastUser_.empty() ? kHTTPAuthenticationBadUserName : kHTTPAuthenticationBadPassword;
}

std::optional<fd::Error> HTTPAuthentication::invalidReason() const
{
    if (!invalid_)
        return std::nullopt;
    return fd::Error(kHTTPStreamErrorDomain, *invalid_);
}

bool HTTPAuthentication::apply(HTTPMessage& request, const HTTPCredentials& credentials)
{
    if (invalid_)
        return false;
    bool ok = false;
    if (method_ == kHTTPAuthenticationSchemeBasic) {
        request.setHeaderField(authorizationField(proxy_), auth::basicAuthorization(credentials.user, credentials.password));
        ok = true;
    } else if (method_ == kHTTPAuthenticationSchemeDigest) {
        ok = applyDigest(request, credentials);
    } else {
        ok = applyNTLM(request, credentials);
    }
    // Counted only when a header was written, because updateFromResponse() judges refusals by
    // applied_.
    if (ok) {
        ++applied_;
        lastUser_ = credentials.user;
    }
    return ok;
}

namespace {

std::string quotedParam(std::string_view value)
{
    std::string out = "\"";
    for (char c : value) {
        // Undone by the reader's unescaping: a"b is sent as "a\"b".
        if (c == '"' || c == '\\')
            out.push_back('\\');
        // A line break inside a value would end the header field early.
        if (c == '\r' || c == '\n')
            c = ' ';
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace

bool HTTPAuthentication::applyDigest(HTTPMessage& request, const HTTPCredentials& credentials)
{
    if (!request.requestURL())
        return false;
    auth::DigestInput in;
    in.user = credentials.user;
    in.password = credentials.password;
    in.realm = realm_.value_or("");
    in.nonce = nonce_;
    in.method = request.requestMethod();
    in.uri = request.requestURL()->requestTarget();
    in.algorithm = algorithm_;
    in.qopAuth = qopAuth_;
    // Raised for each answer with the same nonce, before the random bytes are drawn; a failure
    // there leaves a gap but never repeats a number.
    in.nonceCount = ++nonceCount_;
    if (qopAuth_ || fd::text::caseInsensitiveEquals(algorithm_, "MD5-sess")) {
        std::uint8_t random[12];
        if (!sec::randomBytes(random))
            return false;
        in.cnonce = sec::toHex(random);
    }
    std::string value = "Digest username=" + quotedParam(in.user) + ", realm=" + quotedParam(in.realm) +
                        ", nonce=" + quotedParam(in.nonce) + ", uri=" + quotedParam(in.uri) +
                        ", response=\"" + auth::digestResponse(in) + "\"";
    if (!algorithm_.empty())
        value += ", algorithm=" + algorithm_;
    if (!opaque_.empty())
        value += ", opaque=" + quotedParam(opaque_);
    // qop and nc are sent only if the server offered auth. MD5-sess without qop still sends the
    // cnonce, which the server needs for the first hash.
    if (qopAuth_) {
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08x", in.nonceCount);
        value += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + quotedParam(in.cnonce);
    } else if (!in.cnonce.empty()) {
        value += ", cnonce=" + quotedParam(in.cnonce);
    }
    request.setHeaderField(authorizationField(proxy_), value);
    return true;
}

bool HTTPAuthentication::applyNTLM(HTTPMessage& request, const HTTPCredentials& credentials)
{
    if (credentials.user.empty())
        return false;
    std::vector<std::uint8_t> message;
    // Stage 1 repeats the first message if apply() is called again before a challenge has arrived.
    if (ntlmStage_ == 0 || ntlmStage_ == 1) {
        message = auth::ntlmNegotiate();
        ntlmStage_ = 1;
    } else if (ntlmStage_ == 2) {
        const auto challenge = auth::parseNTLMChallenge(ntlmChallenge_);
        std::uint8_t client[8];
        // Failing here leaves the stage at 2, so a later apply() can try again with the same
        // challenge.
        if (!challenge || !sec::randomBytes(client))
            return false;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
        // File times count units of 100 ns, ten million to the second; Unix time 0 becomes
        // 116444736000000000.
        message = auth::ntlmAuthenticate(*challenge, credentials, "", client,
                                         (seconds + auth::kFileTimeEpochOffset) * 10000000ULL);
        ntlmStage_ = 3;
    } else {
        // After the final message there is nothing more to send, and no step here sets the stage
        // back, so a new handshake takes a new object.
        return false;
    }
    request.setHeaderField(authorizationField(proxy_), "NTLM " + fd::base64::encode(message));
    return true;
}

} // namespace tov::net
