// Throttled reads of a request body.
#include "http/stream/StreamInputStream.h"

#include "http/stream/StreamHTTPRequest.h"

#include <algorithm>
#include <mutex>

namespace tov {

namespace {

// One lock for the reads of every body stream.
std::mutex& readLock()
{
    // A function-local static is built on first use, and C++ makes that first use thread-safe.
    static std::mutex lock;
    return lock;
}

} // namespace

fd::Ref<StreamInputStream> StreamInputStream::inputStreamWithFileAtPath(const std::filesystem::path& path,
                                                                        const fd::Ref<StreamHTTPRequest>& request)
{
    return fd::make<StreamInputStream>(fd::InputStream::inputStreamWithFileAtPath(path), request);
}

fd::Ref<StreamInputStream> StreamInputStream::inputStreamWithData(std::shared_ptr<const std::vector<std::uint8_t>> data,
                                                                  const fd::Ref<StreamHTTPRequest>& request)
{
    return fd::make<StreamInputStream>(fd::InputStream::inputStreamWithData(std::move(data)), request);
}

StreamInputStream::StreamInputStream(fd::Ref<fd::InputStream> stream, const fd::Ref<StreamHTTPRequest>& request)
    : stream_(std::move(stream)), request_(request)
{
}

void StreamInputStream::mirrorStatus()
{
    // An error is copied over with its error object, and only once, since fail() is skipped when
    // this stream is already in the Error status. An Error status without an error object falls
    // through to the plain status copy below.
    if (stream_->streamStatus() == fd::StreamStatus::Error && stream_->streamError()) {
        if (streamStatus() != fd::StreamStatus::Error)
            fail(*stream_->streamError());
        return;
    }
    setStatus(stream_->streamStatus());
}

void StreamInputStream::open()
{
    stream_->open();
    mirrorStatus();
}

void StreamInputStream::close()
{
    stream_->close();
    mirrorStatus();
}

long StreamInputStream::read(std::uint8_t* buffer, std::size_t maxLength)
{
    std::size_t length = maxLength;
    {
        // Working out the allowance and counting the bytes happen under one lock, so two body
        // streams can't both claim the same remaining bytes. The lock is released before the
        // wrapped read, so a slow read doesn't hold up other streams.
        std::lock_guard lock(readLock());
        if (StreamHTTPRequest::isBandwidthThrottled()) {
            // With nothing left in the second, the allowance of 0 becomes 1. A read of length 0
            // would return 0, which a reader takes for the end of the body.
            std::size_t allowed = std::max<std::size_t>(StreamHTTPRequest::maxUploadReadLength(), 1);
            length = std::min(length, allowed);
            // The request is held weakly and may already be gone; the read then goes on without
            // this call.
            if (auto request = request_.lock())
                request->performThrottling();
        }
        StreamHTTPRequest::incrementBandwidthUsedInLastSecond(static_cast<std::uint32_t>(length));
    }
    long n = stream_->read(buffer, length);
    mirrorStatus();
    return n;
}

bool StreamInputStream::hasBytesAvailable() const
{
    return stream_->hasBytesAvailable();
}

fd::Value StreamInputStream::propertyForKey(std::string_view key) const
{
    return stream_->propertyForKey(key);
}

bool StreamInputStream::setProperty(const fd::Value& value, std::string_view key)
{
    return stream_->setProperty(value, key);
}

void StreamInputStream::setDelegate(Delegate delegate)
{
    // An empty delegate has to be handled here, because the forwarding lambda below is itself
    // never empty and would end up calling nothing.
    if (!delegate) {
        stream_->setDelegate(nullptr);
        return;
    }
    // The wrapped stream keeps the lambda and this object owns the wrapped stream, so a strong
    // reference here would be a cycle that frees neither. Events that arrive after this stream is
    // gone are dropped.
    std::weak_ptr<fd::Object> weak = weak_from_this();
    stream_->setDelegate([weak, delegate = std::move(delegate)](fd::Stream&, fd::StreamEvent event) {
        if (auto strong = weak.lock()) {
            auto& self = static_cast<StreamInputStream&>(*strong);
            // The status is copied before the event is passed on, so a handler that asks this
            // stream for its status sees the one that goes with the event.
            self.mirrorStatus();
            delegate(self, event);
        }
    });
}

void StreamInputStream::schedule(Poster poster)
{
    stream_->schedule(std::move(poster));
}

void StreamInputStream::unschedule()
{
    stream_->unschedule();
}

bool StreamInputStream::isScheduled() const
{
    return stream_->isScheduled();
}

} // namespace tov
