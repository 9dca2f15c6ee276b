// Fuzzes the chat's receive path: bytes to an element to the transfer
// centre's handler. A stanza may add at most one row and draw at most two
// answers (the application and the delivery receipt).
#include "chat/VORTalkData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "storage/VORDBHelper.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPStream.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace tov;

namespace {

// The stream never connects, so each answer comes back as a failed send.
struct AnswerCounter : XMPPStreamDelegate {
    bool respondsTo(Method method) const override { return method == Method::xmppStreamDidFailToSendMessage; }
    void xmppStreamDidFailToSendMessage(XMPPStream&, const fd::Ref<XMPPMessage>&, const fd::Error&) override
    {
        ++answers;
    }
    std::atomic<int> answers = 0;
};

struct ReceiveFuzzSetup {
    ReceiveFuzzSetup()
    {
        char folder[] = "/tmp/tov-chat-fuzz-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        setenv("TOV_HOME", folder, 1);
        setenv("TOV_CHAT_HOST", "localhost", 1);
        VORDBHelper::shareDBHelper()->createTableWithModelClass(VORTalkData::staticClass());
        stream = XMPPStream::init();
        stream->addDelegate(counter, dispatch::Queue::serial("fuzz.answers"));
    }
    fd::Ref<XMPPStream> stream;
    std::shared_ptr<AnswerCounter> counter = std::make_shared<AnswerCounter>();
};

int rowCount()
{
    return VORDBHelper::shareDBHelper()->rowCount(VORTalkData::staticClass(), OrmWhere());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Kept for the whole run and never destroyed: the stream must not outlive
    // the dispatch threads at exit.
    static ReceiveFuzzSetup& setup = *std::make_unique<ReceiveFuzzSetup>().release();
    auto message = XMPPMessage::initWithXMLString(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message.ok() || !*message)
        return 0;
    const int before = rowCount();
    setup.counter->answers = 0;
    VORTalkTransfersCenter::shareCenter()->xmppStreamDidReceiveMessage(*setup.stream, *message);
    dispatch::drain();
    const int added = rowCount() - before;
    if (added < 0 || added > 1 || setup.counter->answers > 2)
        std::abort();
    return 0;
}
