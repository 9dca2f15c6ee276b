// Golden pictures: a rendered image compared with a PNG kept under
// tests/, pixel by pixel with a small per-channel tolerance. On a mismatch
// the actual picture and a difference picture (changed pixels in red) are
// written to <build>/test-output/ and the failure names them. With
// TOV_UPDATE_GOLDENS=1 in the environment the golden is written instead.
#pragma once

#include "graphics/Image.h"

#include <gtest/gtest.h>

#include <string>

namespace tov::testing {

struct GoldenTolerance {
    int channel = 24;             // a pixel differs when a channel differs by more
    double differingShare = 0.002; // the share of pixels that may differ
};

// `golden` is relative to the source tree's tests/ folder.
::testing::AssertionResult matchesGolden(const gfx::Image& image, const std::string& golden,
                                         GoldenTolerance tolerance = {});

} // namespace tov::testing
