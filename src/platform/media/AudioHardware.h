// The sound hardware under HardwareAudioDevice: its playback and capture
// devices opened and closed, samples queued to play. Opening and closing may
// block (they start and join the hardware's own thread); the program has SDL2
// audio here, tests a double that records what it was asked and where.
#pragma once

#include "foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace tov::media {

class AudioHardware {
public:
    // Runs on the hardware's own thread, until closeCapture() returns.
    using Captured = std::function<void(std::span<const std::int16_t>)>;

    virtual ~AudioHardware() = default;

    // The sound system under the devices (SDL's audio): started before the
    // first device opens and stopped after the last has closed, once each,
    // on the main thread (SDL counts its subsystems without a lock, and the
    // window starts and stops its video there).
    virtual fd::ErrorOr<void> startSystem() = 0;
    virtual void stopSystem() = 0;

    virtual fd::ErrorOr<void> openPlayback() = 0;
    virtual void closePlayback() = 0;
    // Drops what is still queued and plays `samples` (the playback device is open).
    virtual fd::ErrorOr<void> play(std::span<const std::int16_t> samples) = 0;
    // Drops what is still queued.
    virtual void stop() = 0;
    // Samples queued and not yet played.
    virtual std::size_t queued() = 0;

    virtual fd::ErrorOr<void> openCapture(Captured captured) = 0;
    virtual void closeCapture() = 0;
};

} // namespace tov::media
