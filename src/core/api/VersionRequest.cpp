// The version document fetch.
#include "core/api/VersionRequest.h"

#include "core/api/ApiHost.h"
#include "core/api/QandelClient.h"
#include "core/hud/HUDPresenter.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Thread.h"
#include "foundation/Log.h"
#include "network/URLConnection.h"
#include "support/xml/XMLReader.h"

#include <mutex>

namespace tov {

fd::Ref<VersionRequest> VersionRequest::Instance()
{
    static std::mutex classLock;
    static fd::Ref<VersionRequest> shared;
    std::lock_guard lock(classLock);
    if (!shared)
        shared = fd::make<VersionRequest>();
    return shared;
}

std::string VersionRequest::versionUrl()
{
    return "http://" + apiHost() + "/version.xml";
}

void VersionRequest::Version(Callback callback)
{
    net::URLRequest request(versionUrl(), net::URLRequestCachePolicy::UseProtocolCachePolicy, kTimeout);
    auto queue = dispatch::OperationQueue::make("VersionRequest");
    net::URLConnection::sendAsynchronousRequest(
        request, queue, [callback = std::move(callback)](const fd::ErrorOr<net::URLReply>& reply) {
            fd::ErrorOr<fd::Value> document = fd::Error();
            if (!reply) {
                document = reply.error();
            } else {
                document = XMLReader::dictionaryForXMLData(reply->data);
                if (!document) {
                    fd::log("Error happened = %s", "序列化实体失败，请检查返回JSON是否正确！");
                    document = fd::Error(kQandelFailureDomain, -1);
                }
            }
            // The status HUD of the more tab's check goes as the document arrives.
            if (document)
                HUDPresenter::current()->dismissStatusHUD();
            dispatch::Thread::detach([callback, document = std::move(document)] { callback(document); });
        });
}

} // namespace tov
