// Fuzzes the typed operations with whole replies: the first byte picks the
// operation class, the second the status and the content type, the rest is
// the body. A reply of an unacceptable status or type has an error; for an
// acceptable one a value operation (JSON, property list) answers its value
// or an error, never both, and a body that gives no value has an error;
// reading the result twice gives the same.
#include "http/operation/OpImageRequestOperation.h"
#include "http/operation/OpJSONRequestOperation.h"
#include "http/operation/OpPropertyListRequestOperation.h"
#include "http/operation/OpXMLRequestOperation.h"
#include "network/HTTPURLResponse.h"
#include "network/URLConnection.h"

#include <array>
#include <cstdlib>
#include <string>

namespace {

constexpr std::array<long, 4> kStatuses{200, 204, 404, 500};
constexpr std::array<const char*, 6> kTypes{"application/json",    "text/xml",  "image/png",
                                            "application/x-plist", "text/html", "image/gif; charset=x"};

// Events arrive as the network thread would send them.
template <class Op> struct Fed : Op {
    using Op::Op;
    using Op::setState;
};

template <class Op>
tov::fd::Ref<Fed<Op>> feed(std::string_view url, long status, const char* type, std::span<const std::uint8_t> body)
{
    // Never started: the events below are the only ones the operation sees.
    static const auto connection = tov::net::URLConnection::connectionWithRequest(
        tov::net::URLRequest("http://127.0.0.1:1/"), nullptr, tov::net::URLConnection::Start::Later);
    auto op = tov::fd::make<Fed<Op>>(tov::net::URLRequest(std::string(url)));
    op->setState(tov::OpOperationState::Executing);
    auto response = std::make_shared<tov::net::HTTPURLResponse>(std::string(url), status,
                                                                tov::net::HTTPHeaderFields{{"Content-Type", type}});
    op->didReceiveResponse(*connection, response);
    if (!body.empty())
        op->didReceiveData(*connection, body);
    op->connectionDidFinishLoading(*connection);
    if (!op->isFinished())
        std::abort();
    return op;
}

enum class Exclusive { ValueOrError, Both };

template <class Op, class Read> void check(std::string_view url, long status, const char* type,
                                           std::span<const std::uint8_t> body, Read read,
                                           Exclusive exclusive = Exclusive::ValueOrError)
{
    auto op = feed<Op>(url, status, type, body);
    bool hasValue = read(*op);
    auto error = op->error();
    // The type only counts for a reply with a body.
    const bool acceptable = op->hasAcceptableStatusCode() && (body.empty() || op->hasAcceptableContentType());
    if (exclusive == Exclusive::ValueOrError && acceptable && hasValue && error)
        std::abort();
    if (!acceptable && !error)
        std::abort();
    if (read(*op) != hasValue || op->error().has_value() != error.has_value())
        std::abort();
    if (acceptable && !body.empty() && !hasValue && !error)
        std::abort();
}

} // namespace

using namespace tov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const long status = kStatuses[data[1] % kStatuses.size()];
    const char* type = kTypes[(data[1] / kStatuses.size()) % kTypes.size()];
    std::span<const std::uint8_t> body(data + 2, size - 2);
    switch (data[0] % 4) {
    case 0:
        check<OpJSONRequestOperation>("http://h/a.json", status, type, body,
                                      [](auto& op) { return !op.responseJSON().isNil(); });
        break;
    case 1:
        check<OpPropertyListRequestOperation>("http://h/a.plist", status, type, body,
                                              [](auto& op) { return !op.responsePropertyList().isNil(); });
        break;
    case 2:
        check<OpImageRequestOperation>(
            "http://h/a.png", status, type, body, [](auto& op) { return static_cast<bool>(op.responseImage()); },
            Exclusive::Both);
        break;
    default:
        check<OpXMLRequestOperation>(
            "http://h/a.xml", status, type, body, [](auto& op) { return static_cast<bool>(op.responseXMLParser()); },
            Exclusive::Both);
        break;
    }
    return 0;
}
