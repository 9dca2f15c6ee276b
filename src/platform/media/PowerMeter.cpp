// Power over a sliding 50 ms window.
#include "media/PowerMeter.h"

#include "media/AudioFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tov::media {

namespace {

// At 8 kHz this is 8000 / 20 = 400 samples.
constexpr std::size_t kMeterWindow = static_cast<std::size_t>(kSampleRate / 20);

float toDecibels(double amplitude)
{
    // The logarithm of zero is negative infinity, so a window of zeros gets the floor here.
    if (amplitude <= 0)
        return kSilencePower;
    // Full scale is 32768, so an amplitude of 16384 gives about -6 dB.
    return std::max(kSilencePower, static_cast<float>(20.0 * std::log10(amplitude / 32768.0)));
}

} // namespace

void PowerMeter::add(std::span<const std::int16_t> samples)
{
    for (auto s : samples)
        window_.push_back(s);
    while (window_.size() > kMeterWindow)
        window_.pop_front();
}

void PowerMeter::reset()
{
    window_.clear();
}

float PowerMeter::averagePower() const
{
    if (window_.empty())
        return kSilencePower;
    double sum = 0;
    for (auto s : window_)
        sum += static_cast<double>(s) * s;
    return toDecibels(std::sqrt(sum / static_cast<double>(window_.size())));
}

float PowerMeter::peakPower() const
{
    // An int because the magnitude of -32768 does not fit in 16 bits.
    int peak = 0;
    for (auto s : window_)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    return toDecibels(peak);
}

} // namespace tov::media
