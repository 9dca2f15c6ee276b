// Level metering of a recording: the average and peak power, in decibels
// relative to full scale (0 dB loudest, -160 dB silence), of the last 50 ms
// of samples.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

namespace tov::media {

inline constexpr float kSilencePower = -160.0f;

class PowerMeter {
public:
    void add(std::span<const std::int16_t> samples);
    void reset();
    float averagePower() const;
    float peakPower() const;

private:
    std::deque<std::int16_t> window_;
};

} // namespace tov::media
