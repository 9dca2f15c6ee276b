// The lenient Base64 encoder of the saved-password text: standard alphabet,
// "=" padding, one line; empty data gives the empty text.
#pragma once

#include "core/crypto/ByteInput.h"

#include <cstddef>
#include <string>

namespace tov {

class NSStringBase64Additions {
public:
    NSStringBase64Additions() = delete;

    // `length` has no effect (callers pass the data's length).
    static std::string base64StringFromData(ByteInput data, std::size_t length);
};

} // namespace tov
