// JPEG through libjpeg-turbo. Errors leave by longjmp to the function that
// called setjmp; state that must outlive one sits in JpegJob.
#include "graphics/JpegCodec.h"

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace tov::gfx {

namespace {

// A file with more scans than this is a hostile one (each scan re-reads the whole image).
constexpr int kMaxScans = 500;

struct ErrorManager {
    // Must stay the first member: libjpeg hands back a pointer to this part, and onError casts it
    // to the whole ErrorManager to reach the jump buffer.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires its error_exit not to return. The jump skips destructors in the frames it
// leaves, so whatever owns memory belongs in the job, which the caller of the setjmp function
// holds.
[[noreturn]] void onError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Swallows warnings and traces, so damage that libjpeg can work around neither prints nor stops
// the decode.
void onMessage(j_common_ptr, int) {}

// Reads from memory; at the end it feeds an end-of-image marker (so the
// decoder finishes with what it has) and notes that the data ran out.
struct Source {
    jpeg_source_mgr pub;
    std::span<const std::uint8_t> data;
    bool ranOut = false;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}

// Returning TRUE means there are bytes to read; FALSE would suspend the decoder to wait for more.
// It may be called repeatedly, and each call offers the same two bytes again.
boolean fillInput(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    src->ranOut = true;
    src->pub.next_input_byte = kEndOfImage;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
}

// With 40 bytes left and 100 to skip, the first pass uses the 40, the second refills and uses the
// marker's 2, and the skip ends with 58 outstanding. Without the return on ranOut, a huge count
// would be worked off two bytes at a time.
void skipInput(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    while (count > 0) {
        if (src->pub.bytes_in_buffer == 0)
            fillInput(cinfo);
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(count), src->pub.bytes_in_buffer);
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        count -= static_cast<long>(n);
        if (src->ranOut)
            return;
    }
}

void termSource(j_decompress_ptr) {}

// libjpeg calls this as its progress monitor. It reads a multi-scan file whole inside
// jpeg_start_decompress, before started is set, so exceeding the limit there yields an error and
// not a partial image.
void watchScans(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans)
        onError(cinfo);
}

// cinfo points into errors, source and progress of the same object, so a job must stay where it
// was built.
struct JpegJob {
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    Source source{};
    jpeg_progress_mgr progress{};
    bool created = false;
    // Results.
    bool started = false;
    bool multiScan = false;
    bool sizeRefused = false;
    fd::Error refusal;
    // Rows from the top that were decoded from real data and are complete in bitmap; decodeJpeg
    // cuts the image to this count.
    std::uint32_t rowsDone = 0;
    bool invertedCmyk = false;
    ImageOrientation orientation = ImageOrientation::Up;
    Bitmap bitmap;
    // One row of CMYK samples, kept here and not in runDecoder because a longjmp would skip a
    // local vector's destructor.
    std::vector<std::uint8_t> cmykRow;

    explicit JpegJob(std::span<const std::uint8_t> data)
    {
        // Fills in the whole table of defaults, so the two overrides have to come after it.
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = onError;
        errors.pub.emit_message = onMessage;
        source.data = data;
        source.pub.init_source = initSource;
        source.pub.fill_input_buffer = fillInput;
        source.pub.skip_input_data = skipInput;
        source.pub.resync_to_restart = jpeg_resync_to_restart;
        source.pub.term_source = termSource;
        source.pub.next_input_byte = data.data();
        source.pub.bytes_in_buffer = data.size();
        progress.progress_monitor = watchScans;
    }
    ~JpegJob()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

std::uint16_t read16(const std::uint8_t* p, bool little)
{
    return little ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// The bytes are widened before shifting: as a plain int, a byte of 0x80 or more shifted by 24
// would not fit. Callers check that four bytes are there.
std::uint32_t read32(const std::uint8_t* p, bool little)
{
    return little ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                     std::uint32_t{p[3]} << 24)
                  : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]);
}

// Finds only what jpeg_save_markers asked to keep before the header was read. APP1 blocks of other
// kinds are passed over, and the first Exif block decides.
void noteOrientation(JpegJob& job)
{
    for (jpeg_saved_marker_ptr m = job.cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        job.orientation = exifOrientation({m->data + 6, m->data_length - 6});
        return;
    }
}

// Turns ink into light and multiplies each colour by the black channel's light. Adding 127 rounds
// to nearest: v = 10 and k = 100 give 1127 / 255 = 4, where plain division would give 3.
void convertCmykRow(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, bool inverted)
{
    for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
        const int k = inverted ? in[3] : 255 - in[3];
        for (int c = 0; c < 3; ++c) {
            const int v = inverted ? in[c] : 255 - in[c];
            out[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
        }
        out[3] = 255;
    }
}

void startJob(JpegJob& job)
{
    jpeg_create_decompress(&job.cinfo);
    job.created = true;
    // Set only now because jpeg_create_decompress clears the struct apart from err and
    // client_data.
    job.cinfo.src = &job.source.pub;
    job.cinfo.progress = &job.progress;
}

bool runHeaderOnly(JpegJob& job)
{
    if (setjmp(job.errors.jump))
        return false;
    startJob(job);
    jpeg_read_header(&job.cinfo, TRUE);
    return true;
}

// Runs the decoder as far as the data allows; false when it stopped with an error.
bool runDecoder(JpegJob& job)
{
    j_decompress_ptr cinfo = &job.cinfo;
    // Comes before any libjpeg call, since an error in one jumps here, and this frame must still
    // be active when it does.
    if (setjmp(job.errors.jump))
        return false;
    startJob(job);
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);
    // Checked before jpeg_start_decompress and the bitmap allocate memory in proportion to the
    // size the header claims.
    if (auto ok = checkDecodeSize(cinfo->image_width, cinfo->image_height); !ok) {
        job.sizeRefused = true;
        job.refusal = ok.error();
        return false;
    }
    noteOrientation(job);
    // libjpeg converts YCCK to CMYK but neither of them to RGB, so those files take the detour
    // through cmykRow.
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    job.invertedCmyk = cinfo->saw_Adobe_marker;
    jpeg_start_decompress(cinfo);
    job.multiScan = jpeg_has_multiple_scans(cinfo);
    job.bitmap = Bitmap(cinfo->output_width, cinfo->output_height);
    if (cmyk)
        job.cmykRow.resize(std::size_t{cinfo->output_width} * 4);
    job.started = true;
    if (job.source.ranOut && !job.multiScan)
        return true; // the rows' data is missing altogether
    while (cinfo->output_scanline < cinfo->output_height) {
        // Compared after the read to find the row during which the data ended. If that is row 120,
        // rowsDone stays 120 and rows 0 to 119 are kept.
        const bool ranOutBefore = job.source.ranOut;
        const std::uint32_t y = cinfo->output_scanline;
        JSAMPROW row = cmyk ? job.cmykRow.data() : job.bitmap.row(y);
        jpeg_read_scanlines(cinfo, &row, 1);
        if (!ranOutBefore && job.source.ranOut && !job.multiScan)
            return true; // this row came out of data that was not there
        if (cmyk)
            convertCmykRow(job.cmykRow.data(), job.bitmap.row(y), cinfo->output_width, job.invertedCmyk);
        job.rowsDone = y + 1;
    }
    return true;
}

struct CompressJob {
    jpeg_compress_struct cinfo{};
    ErrorManager errors{};
    // Starting from null with size 0 makes jpeg_mem_dest allocate with malloc, hence std::free in
    // the destructor.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;
    ~CompressJob()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

bool runEncoder(CompressJob& job, const Bitmap& bitmap, int quality)
{
    j_compress_ptr cinfo = &job.cinfo;
    cinfo->err = jpeg_std_error(&job.errors.pub);
    job.errors.pub.error_exit = onError;
    job.errors.pub.emit_message = onMessage;
    if (setjmp(job.errors.jump))
        return false;
    jpeg_create_compress(cinfo);
    job.created = true;
    jpeg_mem_dest(cinfo, &job.buffer, &job.size);
    cinfo->image_width = bitmap.width();
    cinfo->image_height = bitmap.height();
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_RGBA;
    // Chooses its settings from in_color_space, so that must be set first; the quality then
    // replaces the default tables.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(bitmap.row(cinfo->next_scanline));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    // Flushes the last bytes and stores the final buffer and size in the job.
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

ImageOrientation exifOrientation(std::span<const std::uint8_t> tiff)
{
    // Also keeps the subtraction in the offset check below from wrapping around.
    if (tiff.size() < 8)
        return ImageOrientation::Up;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return ImageOrientation::Up;
    const std::uint32_t ifd = read32(tiff.data() + 4, little);
    if (ifd > tiff.size() - 2)
        return ImageOrientation::Up;
    const std::uint16_t entries = read16(tiff.data() + ifd, little);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes after a 2-byte count: with ifd = 8, entry 0 starts at 10 and entry
        // 1 at 22.
        const std::size_t at = std::size_t{ifd} + 2 + std::size_t{i} * 12;
        if (at + 12 > tiff.size())
            break;
        if (read16(tiff.data() + at, little) != 0x0112)
            continue;
        static constexpr ImageOrientation kByExifValue[] = {
            ImageOrientation::Up,           ImageOrientation::UpMirrored,   ImageOrientation::Down,
            ImageOrientation::DownMirrored, ImageOrientation::LeftMirrored, ImageOrientation::Right,
            ImageOrientation::RightMirrored, ImageOrientation::Left,
        };
        // A 16-bit value sits in the first two bytes of the entry's value field in either byte
        // order. Value 6 picks index 5, Right.
        const std::uint16_t value = read16(tiff.data() + at + 8, little);
        return value >= 1 && value <= 8 ? kByExifValue[value - 1] : ImageOrientation::Up;
    }
    return ImageOrientation::Up;
}

fd::ErrorOr<ImageHeader> readJpegHeader(std::span<const std::uint8_t> data)
{
    JpegJob job(data);
    if (!runHeaderOnly(job))
        return imageError(job.source.ranOut ? ImageError::Truncated : ImageError::Malformed, "no JPEG header yet");
    return ImageHeader{ImageFormat::JPEG, job.cinfo.image_width, job.cinfo.image_height};
}

fd::ErrorOr<DecodedImage> decodeJpeg(std::span<const std::uint8_t> data)
{
    JpegJob job(data);
    const bool finished = runDecoder(job);
    // Tested first, because a refused size also leaves started false and would otherwise be
    // reported as unreadable.
    if (job.sizeRefused)
        return job.refusal;
    if (!job.started)
        return imageError(job.source.ranOut ? ImageError::Truncated : ImageError::Malformed, "unreadable JPEG");
    DecodedImage image;
    image.format = ImageFormat::JPEG;
    image.width = job.cinfo.output_width;
    image.height = job.cinfo.output_height;
    image.orientation = job.orientation;
    // Progressive data that ran out still fills every row, at the detail of the scans received.
    image.partial = job.source.ranOut || !finished;
    // A multi-scan image that finished has all its rows. In the other cases only rowsDone can be
    // relied on; for a complete single-scan image it equals the height.
    if (!job.multiScan || !finished) {
        if (job.rowsDone == 0)
            return imageError(ImageError::Truncated, "JPEG ended before its first row");
        job.bitmap.truncateRows(job.rowsDone);
    }
    image.frames.push_back({std::move(job.bitmap)});
    return image;
}

fd::ErrorOr<std::vector<std::uint8_t>> encodeJpeg(const Bitmap& bitmap, double quality)
{
    if (bitmap.empty())
        return imageError(ImageError::Empty, "nothing to encode");
    const Bitmap flat = bitmap.withAlphaMode(AlphaMode::Premultiplied);
    // Rounded because 0.29 * 100 comes out just under 29 in floating point and a bare cast would
    // give 28.
    const int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    CompressJob job;
    if (!runEncoder(job, flat, std::max(q, 1)))
        return imageError(ImageError::EncodeFailed, "JPEG encoding failed");
    // Copied out before the job's destructor frees the buffer.
    return std::vector<std::uint8_t>(job.buffer, job.buffer + job.size);
}

} // namespace tov::gfx
