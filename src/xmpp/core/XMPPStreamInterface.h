// What the id tracker and the module base need of a stream. The stream
// implements it; tests use a stand-in.
#pragma once

#include "foundation/Object.h"

namespace tov::dispatch {
class Queue;
}

namespace tov {

class XMPPElement;
class XMPPModule;

class XMPPStreamInterface {
public:
    virtual ~XMPPStreamInterface() = default;

    // Whether `response` (a result or error iq) may answer `request`.
    virtual bool isValidResponseElement(const fd::Ref<XMPPElement>& response,
                                        const fd::Ref<XMPPElement>& request) = 0;
    // The module joins (leaves) the stream's delegates on its own queue; a
    // module that wants stream events also implements the stream's delegate
    // interface.
    virtual void addModuleDelegate(const fd::Ref<XMPPModule>& module, const fd::Ref<dispatch::Queue>& queue) = 0;
    virtual void removeModuleDelegate(const XMPPModule& module, const fd::Ref<dispatch::Queue>& queue) = 0;
    virtual void registerModule(const fd::Ref<XMPPModule>& module) = 0;
    virtual void unregisterModule(const fd::Ref<XMPPModule>& module) = 0;
};

} // namespace tov
