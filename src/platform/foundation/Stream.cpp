// Stream state and event delivery through the schedule's poster.
#include "foundation/Stream.h"

namespace tov::fd {

// Keeps at most one event block outstanding per schedule and picks the event only when the block
// runs. signal() hands the poster a block with a weak reference and the current generation;
// deliver() drops it if the generation has moved on, and otherwise turns the status into an event
// for the delegate. The open and end events are each told once, guarded by flags.
Stream::~Stream() = default;

Value Stream::propertyForKey(std::string_view) const
{
    return {};
}

bool Stream::setProperty(const Value&, std::string_view)
{
    return false;
}

void Stream::setDelegate(Delegate delegate)
{
    delegate_ = std::move(delegate);
}

void Stream::schedule(Poster poster)
{
    poster_ = std::move(poster);
    ++generation_;
    // A block from the old schedule may still run, but its old generation voids it, so a new one
    // can be posted at once.
    posted_ = false;
    signal();
}

void Stream::unschedule()
{
    poster_ = nullptr;
    ++generation_;
    posted_ = false;
}

void Stream::fail(Error error)
{
    error_ = std::move(error);
    status_ = StreamStatus::Error;
    signal();
}

void Stream::signal()
{
    if (!poster_ || posted_ || !delegate_ || status_ == StreamStatus::NotOpen || status_ == StreamStatus::Closed)
        return;
    posted_ = true;
    std::weak_ptr<Object> weak = weak_from_this();
    std::uint64_t generation = generation_;
    poster_([weak, generation] {
        if (auto strong = weak.lock())
            static_cast<Stream&>(*strong).deliver(generation);
    });
}

void Stream::deliver(std::uint64_t generation)
{
    if (generation != generation_)
        return;
    posted_ = false;
    if (!delegate_)
        return;
    StreamEvent event = StreamEvent::None;
    switch (status_) {
    case StreamStatus::Error: event = StreamEvent::ErrorOccurred; break;
    case StreamStatus::AtEnd:
        if (!endReported_) {
            endReported_ = true;
            event = StreamEvent::EndEncountered;
        }
        break;
    case StreamStatus::Open:
        if (!openReported_) {
            openReported_ = true;
            event = StreamEvent::OpenCompleted;
        } else {
            event = readinessEvent();
        }
        break;
    default: break;
    }
    if (event == StreamEvent::None)
        return;
    // The delegate may drop the last reference to the stream.
    auto keep = shared_from_this();
    // A copy, so that the delegate may call setDelegate while it runs.
    Delegate delegate = delegate_;
    delegate(*this, event);
    // Opening used up this block, so another is posted for what follows: readiness, the end or an
    // error.
    if (event == StreamEvent::OpenCompleted)
        signal();
}

} // namespace tov::fd
