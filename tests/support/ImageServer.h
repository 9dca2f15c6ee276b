// nginx serving the pictures of the image-cache tests, made by our own
// encoders: "wide.png" (400 x 300, opaque red), "small.jpg" (40 x 20),
// "text.png" (bytes that are no image), "slow.png" (200 x 200 of noise at 8 kB/s);
// anything else is a 404.
#pragma once

#include "support/NginxServer.h"

#include <memory>
#include <string>
#include <string_view>

namespace tov::testing {

class ImageServer {
public:
    // Starts the shared server on first use; it stops when the process ends.
    static ImageServer& shared();
    ImageServer();

    bool isRunning() const { return nginx_.isRunning(); }
    std::string errorLog() const { return nginx_.errorLog(); }
    std::string url(std::string_view name) const;

private:
    NginxServer nginx_;
};

} // namespace tov::testing
