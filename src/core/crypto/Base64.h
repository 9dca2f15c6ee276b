// `Base64`: the name under which the push channel reaches the strict codec.
#pragma once

#include "core/crypto/Base64Codec.h"

namespace tov {

using Base64 = Base64Codec;

} // namespace tov
