// The stream through which a request body is read while it is uploaded: it
// passes everything to the stream it wraps, but each read counts toward the
// bandwidth used this second and, while bandwidth is throttled, asks for no
// more than the bytes left in the second (at least one).
#pragma once

#include "foundation/InputStream.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace tov {

class StreamHTTPRequest;

class StreamInputStream : public fd::InputStream {
public:
    static fd::Ref<StreamInputStream> inputStreamWithFileAtPath(const std::filesystem::path& path,
                                                                const fd::Ref<StreamHTTPRequest>& request);
    static fd::Ref<StreamInputStream> inputStreamWithData(std::shared_ptr<const std::vector<std::uint8_t>> data,
                                                          const fd::Ref<StreamHTTPRequest>& request);

    StreamInputStream(fd::Ref<fd::InputStream> stream, const fd::Ref<StreamHTTPRequest>& request);

    const fd::Ref<fd::InputStream>& stream() const { return stream_; }

    void open() override;
    void close() override;
    long read(std::uint8_t* buffer, std::size_t maxLength) override;
    bool hasBytesAvailable() const override;
    fd::Value propertyForKey(std::string_view key) const override;
    bool setProperty(const fd::Value& value, std::string_view key) override;
    // Events come from the wrapped stream, reported as this one's.
    void setDelegate(Delegate delegate) override;
    void schedule(Poster poster) override;
    void unschedule() override;
    bool isScheduled() const override;

private:
    void mirrorStatus();

    fd::Ref<fd::InputStream> stream_;
    // Not kept alive: the request owns this stream.
    fd::Weak<StreamHTTPRequest> request_;
};

} // namespace tov
