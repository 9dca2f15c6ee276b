// Output streams into memory and into files.
#include "foundation/OutputStream.h"

#include "foundation/ByteBuffer.h"
#include "foundation/FileUtil.h"
#include "foundation/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace tov::fd {

// Provides two output streams, one gathering bytes in a vector and one writing to a file
// descriptor, both created by the factory functions at the end. They share one life cycle: open()
// acts only on a stream not yet opened, write() only on an open one, and each calls signal() after
// succeeding. System call errors in opening or writing a file are passed to fail() with the path.
// Space counts as available whenever the stream is open, because a write takes all its bytes
// before returning.
bool OutputStream::hasSpaceAvailable() const
{
    return streamStatus() == StreamStatus::Open;
}

namespace {

class MemoryOutputStream final : public OutputStream {
public:
    explicit MemoryOutputStream(std::uint64_t limit) : limit_(limit) {}

    void open() override
    {
        if (streamStatus() != StreamStatus::NotOpen)
            return;
        setStatus(StreamStatus::Open);
        signal();
    }
    void close() override { setStatus(StreamStatus::Closed); }

    long write(const std::uint8_t* buffer, std::size_t length) override
    {
        if (streamStatus() != StreamStatus::Open)
            return -1;
        appendWithin(bytes_, {buffer, length}, limit_);
        signal();
        return static_cast<long>(length);
    }
    Value propertyForKey(std::string_view key) const override
    {
        // Leaves the bytes in the stream, unlike takeDataWrittenToMemory(), which empties it.
        if (key == kStreamDataWrittenToMemoryStreamKey)
            return Value::data(bytes_);
        return {};
    }
    // A second call gives an empty vector, not nullopt, and later writes start again from nothing.
    std::optional<std::vector<std::uint8_t>> takeDataWrittenToMemory() override { return std::exchange(bytes_, {}); }

private:
    std::vector<std::uint8_t> bytes_;
    const std::uint64_t limit_;
};

class FileOutputStream final : public OutputStream {
public:
    FileOutputStream(std::filesystem::path path, FileWriteMode mode) : path_(std::move(path)), mode_(mode) {}

    void open() override
    {
        if (streamStatus() != StreamStatus::NotOpen)
            return;
        setStatus(StreamStatus::Opening);
        // Truncate mode empties an existing file here, at opening, not at the first write.
        // O_CLOEXEC keeps the descriptor out of programs started by exec.
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode_ == FileWriteMode::Append ? O_APPEND : O_TRUNC);
        file_.reset(::open(path_.c_str(), flags, 0644));
        if (!file_) {
            fail(posixError(errno, "open", path_));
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

    long write(const std::uint8_t* buffer, std::size_t length) override
    {
        if (streamStatus() != StreamStatus::Open)
            return -1;
        std::size_t done = 0;
        // The system may accept fewer bytes than asked: if 4 of 10 are taken, the next round
        // offers the other 6 from buffer + 4. An interrupted call is repeated. After an error the
        // result is -1 even if earlier rounds already put bytes in the file.
        while (done < length) {
            ssize_t n = ::write(file_.get(), buffer + done, length - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                fail(posixError(errno, "write", path_));
                return -1;
            }
            done += static_cast<std::size_t>(n);
        }
        signal();
        return static_cast<long>(done);
    }

    Value propertyForKey(std::string_view key) const override
    {
        if (key != kStreamFileCurrentOffsetKey || !file_)
            return {};
        // Moving by 0 from the current place reports the offset without changing it. A target that
        // cannot seek gives nil.
        off_t at = ::lseek(file_.get(), 0, SEEK_CUR);
        return at < 0 ? Value() : Value(static_cast<std::uint64_t>(at));
    }

    // The next write goes there and the bytes after it are dropped: a
    // download that starts over must not leave the old tail behind.
    bool setProperty(const Value& value, std::string_view key) override
    {
        // Append mode is refused because O_APPEND sends each write to the end of the file,
        // whatever the offset.
        if (key != kStreamFileCurrentOffsetKey || !file_ || mode_ == FileWriteMode::Append)
            return false;
        const auto at = static_cast<off_t>(value.longLongValue());
        // Truncating does not move the offset, so the seek is needed too. With 100 bytes written
        // and a new offset of 40, the file is cut to 40; without the seek the next write would
        // land at 100 and leave a gap of zeros.
        if (at < 0 || ::ftruncate(file_.get(), at) != 0 || ::lseek(file_.get(), at, SEEK_SET) != at)
            return false;
        return true;
    }

private:
    std::filesystem::path path_;
    FileWriteMode mode_;
    UniqueFd file_;
};

} // namespace

Ref<OutputStream> OutputStream::outputStreamToMemory(std::uint64_t limit)
{
    return make<MemoryOutputStream>(limit);
}

Ref<OutputStream> OutputStream::outputStreamToFileAtPath(const std::filesystem::path& path, FileWriteMode mode)
{
    return make<FileOutputStream>(path, mode);
}

} // namespace tov::fd
