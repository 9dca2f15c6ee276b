// The module base: activation on a stream, delegates, the module queue.
#include "xmpp/utilities/XMPPModule.h"

#include "dispatch/Queue.h"
#include "xmpp/core/XMPPStreamInterface.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tov {

// Binds a module to one queue and at most one stream, and reaches the stream and the delegate list
// through onModuleQueue(), so that one queue orders their changes. The queue is either handed to
// the constructor or made by the first moduleQueue() call, and a single once-flag settles which.
// activate() and deactivate() mirror each other and wait for their result, while addDelegate() may
// return before its block has run. These methods take a shared reference to the module, so one
// must already own it.
XMPPModule::XMPPModule() = default;

XMPPModule::XMPPModule(fd::Ref<dispatch::Queue> queue)
{
    // An empty queue leaves the once-flag unspent, so moduleQueue() still makes one later.
    if (!queue)
        return;
    // Spending the flag here keeps moduleQueue() from replacing the given queue.
    std::call_once(queueOnce_, [&] {
        moduleQueue_ = std::move(queue);
        moduleQueue_->setSpecific(&moduleQueueTag_, const_cast<char*>(&moduleQueueTag_));
    });
}

XMPPModule::~XMPPModule()
{
    // The key is the address of a member, so it must not stay on a queue that outlives the module.
    if (moduleQueue_)
        moduleQueue_->setSpecific(&moduleQueueTag_, nullptr);
}

const fd::Ref<dispatch::Queue>& XMPPModule::moduleQueue() const
{
    // Made on first use: the class name is known only once the object is whole.
    std::call_once(queueOnce_, [&] {
        moduleQueue_ = dispatch::Queue::serial(moduleName());
        moduleQueue_->setSpecific(&moduleQueueTag_, const_cast<char*>(&moduleQueueTag_));
    });
    return moduleQueue_;
}

bool XMPPModule::isOnModuleQueue() const
{
    return dispatch::Queue::currentSpecific(&moduleQueueTag_) == &moduleQueueTag_;
}

// Running inline matters for Wait::Yes: a sync from the module queue onto itself would wait for
// its own caller.
void XMPPModule::onModuleQueue(const dispatch::Block& block, dispatch::Wait wait) const
{
    const fd::Ref<dispatch::Queue>& queue = moduleQueue();
    if (isOnModuleQueue())
        block();
    else if (wait == dispatch::Wait::Yes)
        queue->sync(block);
    else
        queue->async(block);
}

bool XMPPModule::activate(const fd::Ref<XMPPStreamInterface>& stream)
{
    bool activated = false;
    auto self = std::static_pointer_cast<XMPPModule>(shared_from_this());
    onModuleQueue(
        [&] {
            if (xmppStream_ || !stream)
                return;
            // Stored before the two calls below, so code they run on this queue already sees the
            // stream through xmppStream().
            xmppStream_ = stream;
            stream->addModuleDelegate(self, moduleQueue());
            stream->registerModule(self);
            activated = true;
        },
        dispatch::Wait::Yes);
    return activated;
}

void XMPPModule::deactivate()
{
    auto self = std::static_pointer_cast<XMPPModule>(shared_from_this());
    onModuleQueue(
        [&] {
            if (!xmppStream_)
                return;
            xmppStream_->removeModuleDelegate(*self, moduleQueue());
            xmppStream_->unregisterModule(self);
            xmppStream_.reset();
        },
        dispatch::Wait::Yes);
}

fd::Ref<XMPPStreamInterface> XMPPModule::xmppStream() const
{
    fd::Ref<XMPPStreamInterface> stream;
    onModuleQueue([&] { stream = xmppStream_; }, dispatch::Wait::Yes);
    return stream;
}

void XMPPModule::addDelegate(const fd::Ref<XMPPModuleDelegate>& delegate, const fd::Ref<dispatch::Queue>& queue)
{
    auto self = std::static_pointer_cast<XMPPModule>(shared_from_this());
    // The block holds the module itself, which therefore lives until a queued change has run.
    onModuleQueue([self, delegate, queue] { self->multicastDelegate_.addDelegate(delegate, queue); },
                  dispatch::Wait::No);
}

void XMPPModule::removeDelegate(const XMPPModuleDelegate* delegate, const fd::Ref<dispatch::Queue>& queue,
                                dispatch::Wait synchronously)
{
    auto self = std::static_pointer_cast<XMPPModule>(shared_from_this());
    onModuleQueue([self, delegate, queue] { self->multicastDelegate_.removeDelegate(delegate, queue); },
                  synchronously);
}

void XMPPModule::removeDelegate(const XMPPModuleDelegate* delegate, const fd::Ref<dispatch::Queue>& queue)
{
    removeDelegate(delegate, queue, dispatch::Wait::Yes);
}

void XMPPModule::removeDelegate(const XMPPModuleDelegate* delegate)
{
    removeDelegate(delegate, nullptr, dispatch::Wait::Yes);
}

std::string XMPPModule::moduleName() const
{
    return className();
}

std::string XMPPModule::className() const
{
    if (objectClass())
        return fd::Object::className();
    // typeid on the object gives its dynamic type, so a subclass gets its own name without
    // overriding this.
    return classNameOf(typeid(*this));
}

std::string XMPPModule::classNameOf(const std::type_info& type)
{
    // The demangler's buffer comes from malloc, hence free as the deleter. For this class
    // "tov::XMPPModule" has its last "::" at 3, so the text from 5 on, "XMPPModule", is returned;
    // if demangling fails, the raw type name is used.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    std::size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

} // namespace tov
