// Input streams over shared bytes and over files.
#include "foundation/InputStream.h"

#include "foundation/FileUtil.h"
#include "foundation/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tov::fd {

namespace {

// Reads from a shared, immutable byte vector, so several streams can use the same bytes, each with
// its own offset. The end is known from the size: 10 bytes read 4 at a time give 4, 4, 2, and the
// third read already sets AtEnd.
class DataInputStream final : public InputStream {
public:
    explicit DataInputStream(std::shared_ptr<const std::vector<std::uint8_t>> data) : data_(std::move(data)) {}

    void open() override
    {
        if (streamStatus() != StreamStatus::NotOpen)
            return;
        // Empty or null data goes straight to AtEnd, so the first read answers 0 rather than -1.
        setStatus(offset_ >= size() ? StreamStatus::AtEnd : StreamStatus::Open);
        signal();
    }
    void close() override { setStatus(StreamStatus::Closed); }

    long read(std::uint8_t* buffer, std::size_t maxLength) override
    {
        if (streamStatus() == StreamStatus::AtEnd)
            return 0;
        if (streamStatus() != StreamStatus::Open)
            return -1;
        // Cannot wrap around: while the stream is Open, offset_ is below size().
        std::size_t count = std::min(maxLength, size() - offset_);
        if (count > 0)
            std::memcpy(buffer, data_->data() + offset_, count);
        offset_ += count;
        if (offset_ >= size())
            setStatus(StreamStatus::AtEnd);
        signal();
        return static_cast<long>(count);
    }
    bool hasBytesAvailable() const override { return streamStatus() == StreamStatus::Open && offset_ < size(); }

private:
    std::size_t size() const { return data_ ? data_->size() : 0; }

    std::shared_ptr<const std::vector<std::uint8_t>> data_;
    std::size_t offset_ = 0;
};

// Reads a file through a descriptor that exists only between open() and close(). offset_ is kept
// apart from the descriptor, so a position can be set before opening and still be asked for after
// closing.
class FileInputStream final : public InputStream {
public:
    FileInputStream(std::filesystem::path path, FileDisposal disposal) : path_(std::move(path)), disposal_(disposal) {}
    ~FileInputStream() override
    {
        // Applies even if the stream was never opened. The descriptor, a member, closes only after
        // this body; POSIX allows unlinking a file that is still open.
        if (disposal_ == FileDisposal::RemoveWithStream) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }

    void open() override
    {
        if (streamStatus() != StreamStatus::NotOpen)
            return;
        setStatus(StreamStatus::Opening);
        file_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file_) {
            fail(posixError(errno, "open", path_));
            return;
        }
        // Applies an offset set through setProperty() before the file was open.
        if (offset_ > 0 && ::lseek(file_.get(), static_cast<off_t>(offset_), SEEK_SET) < 0) {
            fail(posixError(errno, "seek in", path_));
            return;
        }
        setStatus(StreamStatus::Open);
        signal();
    }
    void close() override
    {
        file_.reset();
        setStatus(StreamStatus::Closed);
    }

    long read(std::uint8_t* buffer, std::size_t maxLength) override
    {
        if (streamStatus() == StreamStatus::AtEnd)
            return 0;
        if (streamStatus() != StreamStatus::Open)
            return -1;
        ssize_t n;
        do {
            n = ::read(file_.get(), buffer, maxLength);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            fail(posixError(errno, "read", path_));
            return -1;
        }
        offset_ += static_cast<std::uint64_t>(n);
        // Only a zero-byte read marks the end, so 10 bytes read 4 at a time give 4, 4, 2, then 0
        // with AtEnd. A zero maxLength also yields 0 but says nothing about the end.
        if (n == 0 && maxLength > 0)
            setStatus(StreamStatus::AtEnd);
        signal();
        return static_cast<long>(n);
    }
    // May be true with nothing left, since the end is found only by the next read.
    bool hasBytesAvailable() const override { return streamStatus() == StreamStatus::Open; }

    Value propertyForKey(std::string_view key) const override
    {
        if (key == kStreamFileCurrentOffsetKey)
            return Value(offset_);
        return {};
    }
    bool setProperty(const Value& value, std::string_view key) override
    {
        if (key != kStreamFileCurrentOffsetKey || !value.isNumber())
            return false;
        std::uint64_t offset = value.unsignedLongLongValue();
        // A refused seek leaves offset_ as it was, still matching the descriptor. With no
        // descriptor the offset is just stored.
        if (file_ && ::lseek(file_.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
            return false;
        offset_ = offset;
        // Lets reading resume after a seek back; if the new offset is still at or past the end,
        // the next read returns 0 and sets AtEnd again.
        if (streamStatus() == StreamStatus::AtEnd)
            setStatus(StreamStatus::Open);
        return true;
    }

private:
    std::filesystem::path path_;
    FileDisposal disposal_;
    UniqueFd file_;
    std::uint64_t offset_ = 0;
};

} // namespace

Ref<InputStream> InputStream::inputStreamWithData(std::shared_ptr<const std::vector<std::uint8_t>> data)
{
    return make<DataInputStream>(std::move(data));
}

Ref<InputStream> InputStream::inputStreamWithData(std::vector<std::uint8_t> data)
{
    // Moves the bytes into shared ownership, so the vector's content is not copied.
    return make<DataInputStream>(std::make_shared<const std::vector<std::uint8_t>>(std::move(data)));
}

Ref<InputStream> InputStream::inputStreamWithFileAtPath(const std::filesystem::path& path, FileDisposal disposal)
{
    return make<FileInputStream>(path, disposal);
}

} // namespace tov::fd
