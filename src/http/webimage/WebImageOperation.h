// What the image loader hands back for a load in progress: something to cancel.
#pragma once

namespace tov {

class WebImageOperation {
public:
    virtual ~WebImageOperation() = default;
    virtual void cancel() = 0;
};

} // namespace tov
