// A stand-in for the sound hardware: it plays at 8 kHz on the program clock
// and records every call the device makes of it, with whether the main
// thread made it. Opening, or starting the sound system, can be made to fail,
// as on a machine without sound.
// RecordingSoundDevice makes it the process's sound device for a while.
#pragma once

#include "dispatch/Clock.h"
#include "dispatch/Main.h"
#include "media/AudioDevice.h"
#include "media/AudioFormat.h"
#include "media/AudioHardware.h"
#include "media/CafFile.h"
#include "media/HardwareAudioDevice.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov::testing {

class RecordingAudioHardware : public media::AudioHardware {
public:
    struct Call {
        // "start system", "stop system", "open playback", "close playback", "play", "stop", "open capture", "close capture"
        std::string what;
        bool onMain = false;

        bool operator==(const Call&) const = default;
        friend void PrintTo(const Call& call, std::ostream* out)
        {
            *out << call.what << (call.onMain ? " on the main thread" : " off the main thread");
        }
    };

    // What the device asked of the hardware; the test keeps it, the device owns the hardware.
    class Record {
    public:
        std::vector<Call> calls() const
        {
            std::lock_guard lock(mutex_);
            return calls_;
        }
        int count(std::string_view what) const
        {
            std::lock_guard lock(mutex_);
            return static_cast<int>(
                std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.what == what; }));
        }
        // The opening and closing calls made on the main thread.
        std::vector<std::string> openedOrClosedOnMain() const
        {
            std::vector<std::string> out;
            for (const Call& c : calls()) {
                if (c.onMain && (c.what.starts_with("open") || c.what.starts_with("close")))
                    out.push_back(c.what);
            }
            return out;
        }
        // The sound system's starts and stops, in order.
        std::vector<Call> systemCalls() const
        {
            std::vector<Call> out;
            for (const Call& c : calls()) {
                if (c.what.ends_with(" system"))
                    out.push_back(c);
            }
            return out;
        }
        bool playbackOpen() const
        {
            std::lock_guard lock(mutex_);
            return playbackOpen_;
        }
        bool captureOpen() const
        {
            std::lock_guard lock(mutex_);
            return captureOpen_;
        }
        // Hands samples to an open capture device's receiver, as its thread would.
        void capture(std::span<const std::int16_t> samples)
        {
            Captured captured;
            {
                std::lock_guard lock(mutex_);
                captured = captured_;
            }
            if (captured)
                captured(samples);
        }
        void failOpening() { failOpening_ = true; }
        void failStarting() { failStarting_ = true; }

    private:
        friend class RecordingAudioHardware;
        void add(std::string what)
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({std::move(what), dispatch::isMainThread()});
        }

        mutable std::mutex mutex_;
        std::vector<Call> calls_;
        bool playbackOpen_ = false;
        bool captureOpen_ = false;
        Captured captured_;
        std::atomic<bool> failOpening_ = false;
        std::atomic<bool> failStarting_ = false;
    };

    explicit RecordingAudioHardware(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    fd::ErrorOr<void> startSystem() override
    {
        record_->add("start system");
        if (record_->failStarting_)
            return fd::Error::withDescription(media::kMediaErrorDomain, 4, "sound system: no driver");
        return {};
    }
    void stopSystem() override { record_->add("stop system"); }

    fd::ErrorOr<void> openPlayback() override
    {
        record_->add("open playback");
        if (record_->failOpening_)
            return fd::Error::withDescription(media::kMediaErrorDomain, 4, "open playback device: no card");
        std::lock_guard lock(record_->mutex_);
        record_->playbackOpen_ = true;
        return {};
    }
    void closePlayback() override
    {
        record_->add("close playback");
        std::lock_guard lock(record_->mutex_);
        record_->playbackOpen_ = false;
    }
    fd::ErrorOr<void> play(std::span<const std::int16_t> samples) override
    {
        record_->add("play");
        start_ = dispatch::Clock::nowNanos();
        length_ = samples.size();
        return {};
    }
    void stop() override
    {
        record_->add("stop");
        length_ = 0;
    }
    std::size_t queued() override
    {
        const double played = dispatch::toSeconds(dispatch::Clock::nowNanos() - start_) * media::kSampleRate;
        return played >= static_cast<double>(length_) ? 0 : length_ - static_cast<std::size_t>(played);
    }
    fd::ErrorOr<void> openCapture(Captured captured) override
    {
        record_->add("open capture");
        if (record_->failOpening_)
            return fd::Error::withDescription(media::kMediaErrorDomain, 4, "open capture device: no card");
        std::lock_guard lock(record_->mutex_);
        record_->captureOpen_ = true;
        record_->captured_ = std::move(captured);
        return {};
    }
    void closeCapture() override
    {
        record_->add("close capture");
        std::lock_guard lock(record_->mutex_);
        record_->captureOpen_ = false;
        record_->captured_ = nullptr;
    }

private:
    std::shared_ptr<Record> record_;
    dispatch::Nanos start_ = 0;
    std::size_t length_ = 0;
};

// The process's sound device over the stand-in, for as long as this lives.
class RecordingSoundDevice {
public:
    RecordingSoundDevice()
        : before_(media::AudioDevice::setShared(
              std::make_shared<media::HardwareAudioDevice>(std::make_unique<RecordingAudioHardware>(record))))
    {}
    ~RecordingSoundDevice() { media::AudioDevice::setShared(before_); }
    RecordingSoundDevice(const RecordingSoundDevice&) = delete;
    RecordingSoundDevice& operator=(const RecordingSoundDevice&) = delete;

    const std::shared_ptr<RecordingAudioHardware::Record> record = std::make_shared<RecordingAudioHardware::Record>();

private:
    fd::Ref<media::AudioDevice> before_;
};

} // namespace tov::testing
