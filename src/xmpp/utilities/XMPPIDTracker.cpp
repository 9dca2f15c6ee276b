// The id tracker and its basic entries with one-shot timers.
#include "xmpp/utilities/XMPPIDTracker.h"

#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "dispatch/TimerSource.h"
#include "xmpp/core/XMPPElement.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPStreamInterface.h"
#include "xmpp/utilities/XMPPLogging.h"

namespace tov {

// ---- entries ---------------------------------------------------------------------

XMPPBasicTrackingInfo::XMPPBasicTrackingInfo(Block block, double timeout) : block_(std::move(block)), timeout_(timeout)
{
}

XMPPBasicTrackingInfo::~XMPPBasicTrackingInfo()
{
    cancelTimer();
}

void XMPPBasicTrackingInfo::setElement(const fd::Ref<XMPPElement>& element)
{
    // The copy keeps later changes to the sent element from altering what an answer is checked
    // against.
    element_ = element ? std::dynamic_pointer_cast<XMPPElement>(element->copy()) : nullptr;
}

void XMPPBasicTrackingInfo::createTimerWithDispatchQueue(const fd::Ref<dispatch::Queue>& queue, Fired fired)
{
    // Such an entry gets no timer and stays until it is answered, replaced or removed.
    if (timeout_ <= 0 || !queue)
        return;
    cancelTimer();
    timer_ = dispatch::TimerSource::make(queue);
    // The entry owns the timer and the timer owns this handler, so a strong reference here would
    // form a cycle until the timer is cancelled.
    fd::Weak<fd::Object> weakSelf = weak_from_this();
    timer_->setEventHandler([weakSelf, fired = std::move(fired)] {
        auto self = std::static_pointer_cast<XMPPBasicTrackingInfo>(weakSelf.lock());
        if (!self)
            return;
        self->cancelTimer();
        // A null object tells the handler that no answer came. The tracker drops the entry only in
        // fired, so its id is still listed while the handler runs; self keeps the entry alive
        // through both steps even if the handler removes it.
        self->invokeWithObject(nullptr);
        if (fired)
            fired();
    });
    timer_->setTimer(dispatch::Clock::deadlineAfter(timeout_), dispatch::kForever);
    timer_->resume();
}

void XMPPBasicTrackingInfo::cancelTimer()
{
    // timer_ is emptied before the cancel, so calling this again, as the destructor does after a
    // firing, does nothing.
    if (timer_)
        std::exchange(timer_, nullptr)->cancel();
}

void XMPPBasicTrackingInfo::invokeWithObject(const fd::Ref<fd::Object>& object)
{
    if (block_) {
        block_(object, *this);
        return;
    }
    if (target_ && selector_)
        selector_(*target_, object, *this);
}

// ---- tracker ---------------------------------------------------------------------

XMPPIDTracker::XMPPIDTracker(fd::Ref<dispatch::Queue> queue) : XMPPIDTracker(fd::Weak<XMPPStreamInterface>(), std::move(queue))
{
}

XMPPIDTracker::XMPPIDTracker(fd::Weak<XMPPStreamInterface> stream, fd::Ref<dispatch::Queue> queue)
    : xmppStream_(std::move(stream)), queue_(std::move(queue))
{
    // The tag's address is both key and value, so each tracker marks the queue under a key of its
    // own, which the destructor clears again.
    if (queue_)
        queue_->setSpecific(&queueTag_, const_cast<char*>(&queueTag_));
}

XMPPIDTracker::~XMPPIDTracker()
{
    // Timers are cancelled explicitly because an entry that someone else still holds would outlive
    // the map with its timer running.
    removeAllIDs();
    if (queue_)
        queue_->setSpecific(&queueTag_, nullptr);
}

void XMPPIDTracker::addID(std::string elementID, Block block, double timeout)
{
    addID(std::move(elementID), fd::make<XMPPBasicTrackingInfo>(std::move(block), timeout));
}

void XMPPIDTracker::addID(std::string elementID, fd::Ref<XMPPTrackingInfo> info)
{
    if (!info)
        return;
    info->setElementID(elementID);
    store(elementID, std::move(info));
}

void XMPPIDTracker::addElement(const fd::Ref<XMPPElement>& element, Block block, double timeout)
{
    addElement(element, fd::make<XMPPBasicTrackingInfo>(std::move(block), timeout));
}

void XMPPIDTracker::addElement(const fd::Ref<XMPPElement>& element, fd::Ref<XMPPTrackingInfo> info)
{
    std::optional<std::string> elementID = element ? element->elementID() : std::nullopt;
    if (!info || !elementID || elementID->empty())
        return;
    info->setElementID(*elementID);
    info->setElement(element);
    store(*elementID, std::move(info));
}

void XMPPIDTracker::store(const std::string& elementID, fd::Ref<XMPPTrackingInfo> info)
{
    // try_emplace leaves an existing entry in place, so a repeated id takes the other branch: the
    // old timer is cancelled and the new entry put in, without calling the old handler. info is
    // copied here because it is still needed below.
    auto [it, added] = dict_.try_emplace(elementID, info);
    if (!added) {
        it->second->cancelTimer();
        it->second = info;
    }
    fd::Weak<fd::Object> weakTracker = weak_from_this();
    // Used only for comparing addresses. If the time-out handler of id "a" adds "a" again, the map
    // holds a different entry by the time the callback runs, and that one stays.
    const XMPPTrackingInfo* entry = info.get();
    info->createTimerWithDispatchQueue(queue_, [weakTracker, elementID, entry] {
        auto tracker = std::static_pointer_cast<XMPPIDTracker>(weakTracker.lock());
        if (!tracker)
            return;
        // Only the entry that timed out, not one added under the same id since.
        auto found = tracker->dict_.find(elementID);
        if (found != tracker->dict_.end() && found->second.get() == entry)
            tracker->dict_.erase(found);
    });
}

bool XMPPIDTracker::finish(std::string_view elementID, const fd::Ref<fd::Object>& object)
{
    auto found = dict_.find(std::string(elementID));
    if (found == dict_.end())
        return false;
    // The entry leaves the map before its handler runs, so the handler may add the same id again
    // or remove all ids without disturbing this call. The local reference keeps the entry alive
    // meanwhile.
    fd::Ref<XMPPTrackingInfo> info = std::move(found->second);
    dict_.erase(found);
    info->cancelTimer();
    info->invokeWithObject(object);
    return true;
}

bool XMPPIDTracker::invokeForID(std::string_view elementID, const fd::Ref<fd::Object>& object)
{
    if (elementID.empty())
        return false;
    return finish(elementID, object);
}

bool XMPPIDTracker::invokeForElement(const fd::Ref<XMPPElement>& element, const fd::Ref<fd::Object>& object)
{
    std::optional<std::string> elementID = element ? element->elementID() : std::nullopt;
    if (!elementID || elementID->empty())
        return false;
    auto found = dict_.find(*elementID);
    if (found == dict_.end())
        return false;
    fd::Ref<XMPPStreamInterface> stream = xmppStream_.lock();
    auto received = std::dynamic_pointer_cast<XMPPIQ>(element);
    // Entries added by id alone have no element, so tracked is null and the stream is not asked;
    // the same holds when the stream is gone or the answer is not an iq result or error.
    auto tracked = std::dynamic_pointer_cast<XMPPIQ>(found->second->element());
    if (stream && received && tracked && (received->isResultIQ() || received->isErrorIQ()) &&
        !stream->isValidResponseElement(received, tracked)) {
        // The entry and its timer stay, so a valid answer or the time-out can still finish it.
        XMPPLogError("%s: Element with ID %s cannot be validated.", XMPP_THIS_FILE, elementID->c_str());
        return false;
    }
    return finish(*elementID, object);
}

void XMPPIDTracker::removeID(std::string_view elementID)
{
    auto found = dict_.find(std::string(elementID));
    if (found == dict_.end())
        return;
    found->second->cancelTimer();
    dict_.erase(found);
}

void XMPPIDTracker::removeAllIDs()
{
    // Handlers are not called; the requests are simply forgotten.
    for (auto& [id, info] : dict_)
        info->cancelTimer();
    dict_.clear();
}

} // namespace tov
