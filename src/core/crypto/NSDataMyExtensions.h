// The MD5 of bytes as 32 lower-case hexadecimal digits (the file cache's keys).
#pragma once

#include "core/crypto/ByteInput.h"

#include <string>

namespace tov {

class NSDataMyExtensions {
public:
    NSDataMyExtensions() = delete;

    static std::string md5(ByteInput data);
};

} // namespace tov
