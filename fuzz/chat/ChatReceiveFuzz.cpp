// Fuzzes the chat's receive path: bytes to an element to the transfer
// centre's handler. A stanza may add at most one row, and a bad one none.
#include "chat/VORTalkData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "dispatch/Clock.h"
#include "storage/VORDBHelper.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPStream.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace tov;

namespace {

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
    }
    fd::Ref<XMPPStream> stream;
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
    VORTalkTransfersCenter::shareCenter()->xmppStreamDidReceiveMessage(*setup.stream, *message);
    dispatch::drain();
    const int added = rowCount() - before;
    if (added < 0 || added > 1)
        std::abort();
    return 0;
}
