// A second singleton of the chat whose one operation reads the message's
// type and does nothing else: uploads go through the transfer centre.
#pragma once

#include "foundation/Object.h"

#include <functional>

namespace tov {

class VORTalkData;

class VORTalkUploadCenter : public fd::Object {
public:
    static fd::Ref<VORTalkUploadCenter> shareCenter();

    // The completion is never called.
    void sendMessage(const fd::Ref<VORTalkData>& message, std::function<void(bool)> complete);

    std::string className() const override { return "VORTalkUploadCenter"; }
};

} // namespace tov
