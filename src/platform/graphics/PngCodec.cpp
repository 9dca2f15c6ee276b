// PNG through libpng's progressive reader, which takes data that ends
// anywhere. libpng reports errors by longjmp, so all state that must survive
// one lives in PngReader, reached through a pointer, and no object with a
// destructor lives in a frame that a longjmp leaves.
#include "graphics/PngCodec.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace tov::gfx {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct PngReader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool interlaced = false;
    std::uint32_t rowsDone = 0;  // rows of a non-interlaced image received
    bool firstPassDone = false;  // an interlaced image covers the whole area
    bool started = false;        // the bitmap exists
    bool ended = false;          // the image data ended properly
    Bitmap bitmap;
};

[[noreturn]] void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onInfo(png_structp png, png_infop info)
{
    auto* r = static_cast<PngReader*>(png_get_progressive_ptr(png));
    r->width = png_get_image_width(png, info);
    r->height = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    png_set_expand(png); // palette to RGB, low grey depths to 8 bits, tRNS to alpha
    png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    r->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{r->width} * 4)
        png_error(png, "unexpected row layout");
    r->bitmap = Bitmap(r->width, r->height);
    r->started = true;
}

void onRow(png_structp png, png_bytep row, png_uint_32 y, int pass)
{
    auto* r = static_cast<PngReader*>(png_get_progressive_ptr(png));
    if (!row || y >= r->height)
        return;
    png_progressive_combine_row(png, r->bitmap.row(y), row);
    if (!r->interlaced) {
        r->rowsDone = y + 1;
        return;
    }
    if (pass > 0)
        r->firstPassDone = true;
}

void onEnd(png_structp png, png_infop)
{
    static_cast<PngReader*>(png_get_progressive_ptr(png))->ended = true;
}

struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Feeds all the data to libpng's progressive reader, which takes data ending
// anywhere; answers false when libpng stopped with an error.
bool runDecoder(png_structp png, png_infop info, std::span<const std::uint8_t> data, PngReader& r)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_progressive_read_fn(png, &r, onInfo, onRow, onEnd);
    png_process_data(png, info, const_cast<std::uint8_t*>(data.data()), data.size());
    return true;
}

void writeData(png_structp png, png_bytep bytes, png_size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + length);
}

void flushData(png_structp) {}

struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

bool runEncoder(png_structp png, png_infop info, const Bitmap& bitmap, std::vector<std::uint8_t>& out,
                std::vector<std::uint8_t>& rowBuffer)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const bool alpha = bitmap.hasTransparency();
    png_set_write_fn(png, &out, writeData, flushData);
    png_set_IHDR(png, info, bitmap.width(), bitmap.height(), 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* in = bitmap.row(y);
        if (alpha) {
            std::memcpy(rowBuffer.data(), in, bitmap.stride());
        } else {
            for (std::uint32_t x = 0; x < bitmap.width(); ++x)
                std::memcpy(rowBuffer.data() + std::size_t{x} * 3, in + std::size_t{x} * 4, 3);
        }
        png_write_row(png, rowBuffer.data());
    }
    png_write_end(png, info);
    return true;
}

} // namespace

fd::ErrorOr<ImageHeader> readPngHeader(std::span<const std::uint8_t> data)
{
    // Signature, then the IHDR chunk: length, type, width, height.
    if (data.size() < 24 || std::memcmp(data.data(), kSignature, 8) != 0)
        return imageError(ImageError::Truncated, "no PNG header yet");
    if (std::memcmp(data.data() + 12, "IHDR", 4) != 0)
        return imageError(ImageError::Malformed, "PNG without IHDR");
    ImageHeader header{ImageFormat::PNG, bigEndian32(data.data() + 16), bigEndian32(data.data() + 20)};
    if (header.width == 0 || header.height == 0 || header.width > PNG_UINT_31_MAX || header.height > PNG_UINT_31_MAX)
        return imageError(ImageError::Malformed, "PNG of an impossible size");
    return header;
}

fd::ErrorOr<DecodedImage> decodePng(std::span<const std::uint8_t> data)
{
    // The size is checked before libpng reads on (it wants every chunk up to the pixels first).
    auto header = TOV_TRY(readPngHeader(data));
    if (auto ok = checkDecodeSize(header.width, header.height); !ok)
        return ok.error();
    ReadStructs s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!s.png)
        return imageError(ImageError::Malformed, "cannot start the PNG decoder");
    s.info = png_create_info_struct(s.png);
    if (!s.info)
        return imageError(ImageError::Malformed, "cannot start the PNG decoder");
    // Ancillary chunks (text, profiles) may not claim more than this.
    png_set_chunk_malloc_max(s.png, 8 * 1024 * 1024);
    png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    png_set_crc_action(s.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif

    PngReader r;
    const bool clean = runDecoder(s.png, s.info, data, r);
    if (!r.started)
        return imageError(clean ? ImageError::Truncated : ImageError::Malformed, "unreadable PNG");
    DecodedImage image;
    image.format = ImageFormat::PNG;
    image.width = r.width;
    image.height = r.height;
    const bool allRows = r.interlaced ? r.ended : r.rowsDone == r.height;
    if (!allRows) {
        image.partial = true;
        // An interlaced image needs its first pass to cover the whole area, however sparsely.
        const bool nothing = r.interlaced ? !r.firstPassDone : r.rowsDone == 0;
        if (nothing)
            return imageError(clean ? ImageError::Truncated : ImageError::Malformed, "PNG ended before its pixels");
        if (!r.interlaced)
            r.bitmap.truncateRows(r.rowsDone);
    }
    image.frames.push_back({std::move(r.bitmap)});
    return image;
}

fd::ErrorOr<std::vector<std::uint8_t>> encodePng(const Bitmap& bitmap)
{
    if (bitmap.empty())
        return imageError(ImageError::Empty, "nothing to encode");
    const Bitmap straight = bitmap.withAlphaMode(AlphaMode::Straight);
    WriteStructs s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!s.png)
        return imageError(ImageError::EncodeFailed, "cannot start the PNG encoder");
    s.info = png_create_info_struct(s.png);
    if (!s.info)
        return imageError(ImageError::EncodeFailed, "cannot start the PNG encoder");
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> rowBuffer(straight.stride());
    if (!runEncoder(s.png, s.info, straight, out, rowBuffer))
        return imageError(ImageError::EncodeFailed, "PNG encoding failed");
    return out;
}

} // namespace tov::gfx
