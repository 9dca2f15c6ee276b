// The shared file-to-file coding loop.
#include "http/stream/StreamFileCoding.h"

#include "foundation/FileUtil.h"
#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"
#include "foundation/UniqueFd.h"
#include "http/stream/StreamHTTPRequestErrors.h"

#include <fcntl.h>

#include <string>

namespace tov::detail {

fd::Error compressionError(std::string_view description, const std::optional<fd::Error>& underlying)
{
    return fd::errorWithUnderlying(kStreamHTTPRequestErrorDomain, kStreamCompressionError, description, underlying);
}

// `ready` is set only after `init` succeeds, so a failed set-up leaves the stream not ready and a
// later call runs `init` again.
std::optional<fd::Error> setUpStream(bool& ready, const std::function<int()>& init, fd::Error (*error)(int))
{
    if (ready)
        return std::nullopt;
    if (int status = init(); status != 0)
        return error(status);
    ready = true;
    return std::nullopt;
}

// `ready` is cleared before `end` runs, so `end` is called at most once per set-up, even when it
// fails and its status comes back as an error.
std::optional<fd::Error> closeStream(bool& ready, const std::function<int()>& end, fd::Error (*error)(int))
{
    if (!ready)
        return std::nullopt;
    ready = false;
    if (int status = end(); status != 0)
        return error(status);
    return std::nullopt;
}

// Returns true only when reading, coding, writing and the coder's close all succeed. `error` may
// be null; the result then only tells that something failed.
bool codeFile(const std::filesystem::path& source, const std::filesystem::path& destination, fd::Error* error,
              const FileCoder& coder)
{
    const std::string verb(coder.verb);
    auto report = [&](const fd::Error& e) {
        if (error)
            *error = e;
        return false;
    };
    // Creating the file here, before the streams exist, gives an uncreatable destination its own
    // message. The descriptor is dropped at once because the output stream opens the path itself.
    fd::UniqueFd created(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!created)
        return report(compressionError(verb + " of " + source.string() + " failed because we were to create a file at " +
                                       destination.string()));
    created.reset();
    if (!fd::fileExists(source))
        return report(compressionError(verb + " of " + source.string() + " failed the file does not exist"));

    auto input = fd::InputStream::inputStreamWithFileAtPath(source);
    auto output = fd::OutputStream::outputStreamToFileAtPath(destination, fd::FileWriteMode::Truncate);
    input->open();
    output->open();
    std::vector<std::uint8_t> buffer(kFileChunkSize);
    bool sawLast = false;
    bool writeFailed = false;
    // Closes both streams and the coder before reporting. The result of the coder's close is
    // ignored, so the first failure is the one the caller sees.
    auto fail = [&](const fd::Error& e) {
        input->close();
        output->close();
        coder.close();
        return report(e);
    };
    // `chunk` and `finish` return false for a coding failure and for a refused write alike;
    // `writeFailed` tells the two apart when the message is chosen.
    CodedSink write = [&](const std::uint8_t* bytes, std::size_t length) {
        if (length > 0)
            output->write(bytes, length);
        writeFailed = output->streamStatus() == fd::StreamStatus::Error;
        return !writeFailed;
    };
    const std::string writeFailure = verb + " of " + source.string() +
                                     " failed because we were unable to write to the destination data file at " +
                                     destination.string();
    while (coder.ready()) {
        long n = input->read(buffer.data(), buffer.size());
        if (input->streamStatus() == fd::StreamStatus::Error)
            return fail(compressionError(
                verb + " of " + source.string() + " failed because we were unable to read from the source data file",
                input->streamError()));
        if (n <= 0)
            break;
        // A read that does not fill the buffer marks the end. A source of 300000 bytes gives
        // 262144 (not last), then 37856 (last). One of exactly 262144 bytes gives a full chunk and
        // then a read of 0, so `sawLast` stays false and `finish` learns that no chunk was marked
        // last.
        bool last = static_cast<std::size_t>(n) < buffer.size();
        sawLast = sawLast || last;
        fd::Error codingError;
        if (!coder.chunk(buffer.data(), static_cast<std::size_t>(n), last, write, &codingError))
            return fail(writeFailed ? compressionError(writeFailure, output->streamError()) : codingError);
    }
    fd::Error finishError;
    if (!coder.finish(sawLast, write, &finishError))
        return fail(writeFailed ? compressionError(writeFailure, output->streamError()) : finishError);
    input->close();
    output->close();
    // A failing close makes the whole call fail, although the destination has been written by
    // then.
    if (auto closeError = coder.close())
        return report(*closeError);
    return true;
}

} // namespace tov::detail
