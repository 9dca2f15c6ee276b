// The session's packet readers: arbitrary packets (type and flags from the
// first byte, the rest as the body) reach a session with flows of every kind
// pending, in the vendor or the standard profile.
#include "push/mqtt/MQTTSession.h"

#include "dispatch/RunLoop.h"

#include <cstdlib>

using namespace tov;

namespace {

struct Delegate : MQTTSessionDelegate {
    void sessionHandleMessageId(MQTTSession&, std::uint64_t, int code, const fd::Value&,
                                const std::optional<std::string>&) override
    {
        if (code < 0 || code > 4)
            std::abort();
    }
    bool handlesMessages() const override { return true; }
    void sessionNewMessage(MQTTSession& session, const MQTTBytes&, const std::string&, std::uint64_t id,
                           std::uint8_t qos) override
    {
        if (qos == 2)
            session.pubCompWithMessageId(id);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    MQTTWireProfile profile = (data[0] & 1) ? MQTTWireProfile::Standard31 : MQTTWireProfile::Vendor;
    auto delegate = std::make_shared<Delegate>();
    auto session = MQTTSession::initWithDelegate(delegate, profile);
    session->setupWithRunLoop(dispatch::RunLoop::current(), dispatch::kDefaultMode);
    const std::uint8_t x[] = {'x'};
    for (std::uint64_t id = 1; id <= 4; ++id) {
        session->publishDataAtLeastOnce(x, "t", false, id);
        session->publishDataExactlyOnce(x, "t", false, id + 4);
        session->subscribeToTopic("t", 1, id + 8);
        session->unsubscribeTopic("t", id + 12);
        if (profile == MQTTWireProfile::Vendor)
            session->getAliasListOfTopic("t", id + 16);
    }
    // Packets split at bytes that announce their length: [header, length, body...]
    std::size_t at = 1;
    while (at + 2 <= size) {
        std::uint8_t header = data[at];
        std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        MQTTBytes body(data + at + 2, data + at + 2 + length);
        session->newMessage(MQTTMessage::initWithType(static_cast<std::uint8_t>(header >> 4),
                                                      static_cast<std::uint8_t>((header >> 1) & 3), header & 1,
                                                      (header >> 3) & 1, std::move(body)));
        at += 2 + length;
    }
    for (int i = 0; i < 20; ++i)
        session->timerHandler();
    session->close();
    return 0;
}
