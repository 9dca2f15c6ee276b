// The base of stream extensions: a module has its own serial queue (named
// after its class unless one is given) and its own delegates, and is active
// on at most one stream at a time. Its stream and delegates change only on
// the module queue.
#pragma once

#include "dispatch/Block.h"
#include "foundation/Object.h"
#include "xmpp/utilities/MulticastDelegate.h"

#include <mutex>
#include <string>
#include <typeinfo>

namespace tov {

class XMPPStreamInterface;

// The base of a module's delegate interface. A module's own interface
// derives from it and numbers its methods as Method values of its own.
class XMPPModuleDelegate {
public:
    enum class Method : unsigned {};
    virtual ~XMPPModuleDelegate() = default;
    virtual bool respondsTo(Method) const { return false; }
};

class XMPPModule : public fd::Object {
public:
    XMPPModule();
    explicit XMPPModule(fd::Ref<dispatch::Queue> queue);
    ~XMPPModule() override;

    // On the module queue, waiting: joins the stream's delegates with the
    // module queue and registers with it. False, changing nothing, when
    // already active on a stream.
    bool activate(const fd::Ref<XMPPStreamInterface>& stream);
    // Leaves the stream's delegates, unregisters and forgets the stream.
    void deactivate();

    const fd::Ref<dispatch::Queue>& moduleQueue() const;
    const void* moduleQueueTag() const { return &moduleQueueTag_; }
    fd::Ref<XMPPStreamInterface> xmppStream() const;

    void addDelegate(const fd::Ref<XMPPModuleDelegate>& delegate, const fd::Ref<dispatch::Queue>& queue);
    // From another queue: waits with Wait::Yes, returns at once with Wait::No.
    void removeDelegate(const XMPPModuleDelegate* delegate, const fd::Ref<dispatch::Queue>& queue,
                        dispatch::Wait synchronously);
    void removeDelegate(const XMPPModuleDelegate* delegate, const fd::Ref<dispatch::Queue>& queue);
    // On every queue.
    void removeDelegate(const XMPPModuleDelegate* delegate);

    // The name of the module's class.
    std::string moduleName() const;
    std::string className() const override;
    // A class's name without its namespaces, as className() gives it.
    static std::string classNameOf(const std::type_info& type);

protected:
    // Read and changed on the module queue only.
    MulticastDelegate<XMPPModuleDelegate>& multicastDelegate() { return multicastDelegate_; }
    bool isOnModuleQueue() const;
    // Runs the block on the module queue: inline when already there, else
    // waiting (Wait::Yes) or queued (Wait::No).
    void onModuleQueue(const dispatch::Block& block, dispatch::Wait wait) const;

private:
    fd::Ref<XMPPStreamInterface> xmppStream_;
    mutable std::once_flag queueOnce_;
    mutable fd::Ref<dispatch::Queue> moduleQueue_;
    const char moduleQueueTag_ = 0;
    MulticastDelegate<XMPPModuleDelegate> multicastDelegate_;
};

} // namespace tov
