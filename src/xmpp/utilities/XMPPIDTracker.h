// Stanza ids of requests that wait for an answer, each with the handler to
// call when the answer (or its time-out) comes. Used on one queue only,
// where its timers fire too; nothing is locked.
//
// An entry whose time-out fired is removed after its handler ran (with no
// object), so the handler runs once; adding an id again replaces the entry
// and cancels the old entry's timer.
#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace tov::dispatch {
class Queue;
class TimerSource;
}

namespace tov {

class XMPPElement;
class XMPPStreamInterface;

// One tracked entry.
class XMPPTrackingInfo : public fd::Object {
public:
    // Runs after a time-out's handler has run.
    using Fired = std::function<void()>;

    virtual double timeout() const = 0;
    virtual const std::string& elementID() const = 0;
    virtual void setElementID(std::string elementID) = 0;
    virtual const fd::Ref<XMPPElement>& element() const = 0;
    virtual void setElement(const fd::Ref<XMPPElement>& element) = 0;
    // Only for a time-out above 0: one firing on the queue, which invokes the entry with no object.
    virtual void createTimerWithDispatchQueue(const fd::Ref<dispatch::Queue>& queue, Fired fired) = 0;
    virtual void cancelTimer() = 0;
    virtual void invokeWithObject(const fd::Ref<fd::Object>& object) = 0;
};

class XMPPBasicTrackingInfo : public XMPPTrackingInfo {
public:
    using Block = std::function<void(const fd::Ref<fd::Object>& object, XMPPTrackingInfo& info)>;
    template <class T> using Selector = void (T::*)(const fd::Ref<fd::Object>& object, XMPPTrackingInfo& info);

    // The target is held strongly until the entry goes; no target and no
    // selector make an entry that only marks the id.
    template <class T>
    XMPPBasicTrackingInfo(fd::Ref<T> target, std::type_identity_t<Selector<T>> selector, double timeout)
        : target_(target), timeout_(timeout)
    {
        if (target && selector)
            selector_ = [selector](fd::Object& t, const fd::Ref<fd::Object>& object, XMPPTrackingInfo& info) {
                (static_cast<T&>(t).*selector)(object, info);
            };
    }
    XMPPBasicTrackingInfo(Block block, double timeout);
    ~XMPPBasicTrackingInfo() override;

    double timeout() const override { return timeout_; }
    const std::string& elementID() const override { return elementID_; }
    void setElementID(std::string elementID) override { elementID_ = std::move(elementID); }
    const fd::Ref<XMPPElement>& element() const override { return element_; }
    // Keeps a copy.
    void setElement(const fd::Ref<XMPPElement>& element) override;
    void createTimerWithDispatchQueue(const fd::Ref<dispatch::Queue>& queue, Fired fired) override;
    void cancelTimer() override;
    // The block with the object and this entry; else the target's selector; else nothing.
    void invokeWithObject(const fd::Ref<fd::Object>& object) override;

private:
    fd::Ref<fd::Object> target_;
    std::function<void(fd::Object&, const fd::Ref<fd::Object>&, XMPPTrackingInfo&)> selector_;
    Block block_;
    double timeout_;
    std::string elementID_;
    fd::Ref<XMPPElement> element_;
    fd::Ref<dispatch::TimerSource> timer_;
};

class XMPPIDTracker : public fd::Object {
public:
    using Block = XMPPBasicTrackingInfo::Block;

    explicit XMPPIDTracker(fd::Ref<dispatch::Queue> queue);
    // The stream, when there is one, checks that answers to tracked iqs may answer them.
    XMPPIDTracker(fd::Weak<XMPPStreamInterface> stream, fd::Ref<dispatch::Queue> queue);
    ~XMPPIDTracker() override;

    template <class T>
    void addID(std::string elementID, fd::Ref<T> target,
               std::type_identity_t<XMPPBasicTrackingInfo::Selector<T>> selector, double timeout)
    {
        addID(std::move(elementID), fd::make<XMPPBasicTrackingInfo>(std::move(target), selector, timeout));
    }
    void addID(std::string elementID, Block block, double timeout);
    void addID(std::string elementID, fd::Ref<XMPPTrackingInfo> info);
    // An element without id is not tracked.
    template <class T>
    void addElement(const fd::Ref<XMPPElement>& element, fd::Ref<T> target,
                    std::type_identity_t<XMPPBasicTrackingInfo::Selector<T>> selector, double timeout)
    {
        addElement(element, fd::make<XMPPBasicTrackingInfo>(std::move(target), selector, timeout));
    }
    void addElement(const fd::Ref<XMPPElement>& element, Block block, double timeout);
    void addElement(const fd::Ref<XMPPElement>& element, fd::Ref<XMPPTrackingInfo> info);

    // Invokes, cancels and removes the entry of a non-empty id; false when there is none.
    bool invokeForID(std::string_view elementID, const fd::Ref<fd::Object>& object);
    // The same for a received element; an iq result or error to a tracked iq
    // that the stream says cannot answer it is logged and left alone.
    bool invokeForElement(const fd::Ref<XMPPElement>& element, const fd::Ref<fd::Object>& object);

    std::uint32_t numberOfIDs() const { return static_cast<std::uint32_t>(dict_.size()); }
    void removeID(std::string_view elementID);
    void removeAllIDs();

private:
    void store(const std::string& elementID, fd::Ref<XMPPTrackingInfo> info);
    bool finish(std::string_view elementID, const fd::Ref<fd::Object>& object);

    fd::Weak<XMPPStreamInterface> xmppStream_;
    fd::Ref<dispatch::Queue> queue_;
    std::unordered_map<std::string, fd::Ref<XMPPTrackingInfo>> dict_;
    const char queueTag_ = 0;
};

} // namespace tov
