// The application core's utilities as the push-channel kit reaches them.
#pragma once

#include "core/crypto/Base64.h"
#include "core/crypto/GzipCompressor.h"
#include "core/session/DeviceUDID.h"

namespace tov {

class PushChannelClass {
public:
    PushChannelClass() = delete;

    using Base64 = tov::Base64;
    using GzipCompressor = tov::GzipCompressor;
    using DeviceUDID = tov::DeviceUDID;
};

} // namespace tov
