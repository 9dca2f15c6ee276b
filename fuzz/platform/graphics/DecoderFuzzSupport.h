// Shared by the decoder fuzzers: limits, seed images written to $TOV_FUZZ_SEEDS
// when set, and the checks every decoded image must pass.
#pragma once

#include "graphics/ImageCodec.h"

#include <span>

namespace tov::gfx::fuzz {

// Keeps decodes small enough for the fuzzer's memory and time limits.
void prepareFuzzing(ImageFormat format);

// What every decoder target checks on its output.
void checkDecoded(const fd::ErrorOr<DecodedImage>& decoded);

} // namespace tov::gfx::fuzz
