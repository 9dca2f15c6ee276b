// Byte streams: status, error, properties and events. Input and output
// streams over memory and files derive from it (InputStream.h, OutputStream.h).
//
// A stream is used by one thread at a time. Scheduled, it reports its events
// to its delegate through a poster (a run loop and mode, say), one event per
// posted block: opened, bytes (or space) available while the delegate keeps
// reading (or writing), the end, an error.
//
// Not done here: no sockets or pipes (the network layer has its own HTTP
// stream), no pairs of bound streams.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tov::fd {

enum class StreamStatus { NotOpen, Opening, Open, Reading, Writing, AtEnd, Closed, Error };

enum class StreamEvent : std::uint32_t {
    None = 0,
    OpenCompleted = 1,
    HasBytesAvailable = 2,
    HasSpaceAvailable = 4,
    ErrorOccurred = 8,
    EndEncountered = 16,
};

// Property keys.
// The current offset of a file stream (unsigned number); setting it seeks.
inline constexpr std::string_view kStreamFileCurrentOffsetKey = "NSStreamFileCurrentOffsetKey";
// The bytes written to a memory output stream (data).
inline constexpr std::string_view kStreamDataWrittenToMemoryStreamKey = "NSStreamDataWrittenToMemoryStreamKey";

class Stream : public Object {
public:
    using Delegate = std::function<void(Stream& stream, StreamEvent event)>;
    // Runs a block later, on the thread that owns the schedule.
    using Poster = std::function<void(std::function<void()> block)>;

    ~Stream() override;

    virtual void open() = 0;
    virtual void close() = 0;
    StreamStatus streamStatus() const { return status_; }
    // The error that put the stream in StreamStatus::Error.
    const std::optional<Error>& streamError() const { return error_; }

    // Nil for a key the stream does not know.
    virtual Value propertyForKey(std::string_view key) const;
    // False when the key is unknown or the value refused.
    virtual bool setProperty(const Value& value, std::string_view key);

    virtual void setDelegate(Delegate delegate);
    virtual void schedule(Poster poster);
    virtual void unschedule();
    virtual bool isScheduled() const { return static_cast<bool>(poster_); }

protected:
    void setStatus(StreamStatus status) { status_ = status; }
    // Puts the stream in the error state and reports the error.
    void fail(Error error);
    // Posts the event the stream's state calls for (none when closed or unscheduled).
    void signal();
    // The event for the current state besides open, end and error.
    virtual StreamEvent readinessEvent() const = 0;

private:
    void deliver(std::uint64_t generation);

    StreamStatus status_ = StreamStatus::NotOpen;
    std::optional<Error> error_;
    Delegate delegate_;
    Poster poster_;
    std::uint64_t generation_ = 0; // bumps at each (un)schedule, voiding posted events
    bool posted_ = false;
    bool openReported_ = false;
    bool endReported_ = false;
};

} // namespace tov::fd
