// Writers of test images over libpng, libjpeg and giflib.
#include "ImageFixtures.h"

#include <cstdio>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

namespace tov::gfx::test {

// Makes synthetic bitmaps, encodes them in memory by driving libpng, libjpeg and giflib directly,
// and measures how far two bitmaps differ. Each writer sets up its library, describes the image,
// sends rows in the order the format wants and finishes the stream before returning the bytes. PNG
// and GIF output arrives through callbacks that append to the result, and their failures become
// exceptions; JPEG output is copied from a buffer that libjpeg allocates. The ramps here divide by
// at least 1, so a side of one pixel does not divide by zero.
Bitmap gradient(std::uint32_t width, std::uint32_t height, std::uint8_t alpha)
{
    Bitmap b(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            b.setPixel(x, y,
                       {static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1u)),
                        static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1u)),
                        static_cast<std::uint8_t>((x + y) * 127 / std::max(width + height - 2, 1u)), alpha});
        }
    }
    return b;
}

Bitmap textured(std::uint32_t width, std::uint32_t height)
{
    Bitmap b = gradient(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            Rgba8 p = b.pixel(x, y);
            // Only blue is replaced. The wave stays within 28 to 228, so the conversion to a byte
            // needs no clamping.
            p.b = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 5.0) * std::cos(y / 7.0));
            b.setPixel(x, y, p);
        }
    }
    return b;
}

namespace {

// The io pointer is the output vector that writePng() registered, so each chunk of encoded data
// lands at its end.
void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Memory needs no flushing, but the function has to exist: given a null one, libpng may use its
// own, which treats the io pointer as a FILE.
void pngFlush(png_structp) {}

// libpng requires that an error handler does not return. Throwing leaves the encoder and reaches
// the catch block in writePng(), which frees the structures.
[[noreturn]] void pngFail(png_structp, png_const_charp message)
{
    throw std::runtime_error(message);
}

// Packs samples of `depth` bits (MSB first) or writes 16-bit big-endian ones.
void putSample(std::vector<std::uint8_t>& row, std::size_t index, int depth, unsigned value)
{
    if (depth == 16) {
        row[index * 2] = static_cast<std::uint8_t>(value >> 8);
        row[index * 2 + 1] = static_cast<std::uint8_t>(value);
        return;
    }
    if (depth == 8) {
        row[index] = static_cast<std::uint8_t>(value);
        return;
    }
    // Below 8 bits several samples share a byte. For depth 2 and index 5, the bit offset is 10, so
    // the sample goes into byte 1 shifted left by 8 - 2 - 2 = 4. The value is OR-ed in, so the row
    // must start zeroed and each index be written once.
    const std::size_t bit = index * static_cast<std::size_t>(depth);
    const int shift = 8 - depth - static_cast<int>(bit % 8);
    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | value << shift);
}

} // namespace

Bytes writePng(const Bitmap& bitmap, PngOptions options)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, nullptr);
    png_infop info = png_create_info_struct(png);
    const int type = options.colourType;
    const int depth = options.bitDepth;
    const std::uint32_t w = bitmap.width();
    const std::uint32_t h = bitmap.height();
    try {
        png_set_write_fn(png, &out, pngWrite, pngFlush);
        png_set_IHDR(png, info, w, h, depth, type, options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Maps a colour packed as RGBA to its palette position, in order of first appearance. The
        // pass below fills it before any row is written, and the row loop looks the same keys up
        // again.
        std::map<std::uint32_t, unsigned> paletteIndex;
        if (type == PNG_COLOR_TYPE_PALETTE) {
            std::vector<png_color> colours;
            std::vector<png_byte> alphas;
            for (std::uint32_t y = 0; y < h; ++y) {
                for (std::uint32_t x = 0; x < w; ++x) {
                    const Rgba8 p = bitmap.pixel(x, y);
                    const std::uint32_t key = std::uint32_t{p.r} << 24 | p.g << 16 | p.b << 8 | p.a;
                    // emplace() reports true only for a colour not met before, so the colour and
                    // alpha lists stay in step with the indices. Nothing limits the count here:
                    // the bitmap must have no more distinct colours than the bit depth can index,
                    // such as 4 at depth 2.
                    if (paletteIndex.emplace(key, static_cast<unsigned>(colours.size())).second) {
                        colours.push_back({p.r, p.g, p.b});
                        alphas.push_back(p.a);
                    }
                }
            }
            png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        }
        // Writes the chunks that come before the image data, so the palette and its alphas must
        // already be set.
        png_write_info(png, info);
        const int channels = type == PNG_COLOR_TYPE_RGBA ? 4 : type == PNG_COLOR_TYPE_RGB ? 3
                             : type == PNG_COLOR_TYPE_GRAY_ALPHA                           ? 2
                                                                                           : 1;
        // Rounds up to whole bytes: 5 one-channel pixels at 2 bits take 10 bits, hence 2 bytes.
        const std::size_t rowBytes = (std::size_t{w} * channels * depth + 7) / 8;
        // Gives 7 passes for Adam7 and 1 otherwise. Every pass is handed all full-width rows, and
        // libpng picks out the pixels that belong to it.
        const int passes = png_set_interlace_handling(png);
        const unsigned maxValue = (1u << depth) - 1;
        for (int pass = 0; pass < passes; ++pass) {
            for (std::uint32_t y = 0; y < h; ++y) {
                std::vector<std::uint8_t> row(rowBytes, 0);
                for (std::uint32_t x = 0; x < w; ++x) {
                    const Rgba8 p = bitmap.pixel(x, y);
                    const std::size_t base = std::size_t{x} * channels;
                    // Stretches 0 to 255 over the range of the depth, rounding down: 200 becomes 2
                    // at depth 2 and 51400 at depth 16.
                    auto scaled = [&](std::uint8_t v) { return v * maxValue / 255; };
                    if (type == PNG_COLOR_TYPE_PALETTE) {
                        const std::uint32_t key = std::uint32_t{p.r} << 24 | p.g << 16 | p.b << 8 | p.a;
                        putSample(row, base, depth, paletteIndex[key]);
                        continue;
                    }
                    const std::uint8_t values[4] = {p.r, p.g, p.b, p.a};
                    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
                        putSample(row, base, depth, scaled(p.r));
                        if (type == PNG_COLOR_TYPE_GRAY_ALPHA)
                            putSample(row, base + 1, depth, scaled(p.a));
                        continue;
                    }
                    for (int c = 0; c < channels; ++c)
                        putSample(row, base + static_cast<std::size_t>(c), depth, scaled(values[c]));
                }
                png_write_row(png, row.data());
            }
        }
        png_write_end(png, info);
    } catch (...) {
        // Frees both structures before passing the error on; the partly written bytes go away with
        // the local vector.
        png_destroy_write_struct(&png, &info);
        throw;
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes writeJpeg(const Bitmap& bitmap, JpegOptions options)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and may replace it as the output
    // grows. The caller owns the final block.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = bitmap.width();
    cinfo.image_height = bitmap.height();
    cinfo.input_components = options.grey ? 1 : 3;
    cinfo.in_color_space = options.grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. Quality and progression
    // follow, because this call would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers must go between starting the compressor and the first scanline. The
    // orientation is a 16-bit value placed at the front of a 4-byte field, hence the zeros after
    // it.
    if (options.exifOrientation) {
        // "Exif\0\0", a big-endian TIFF header and one IFD entry: orientation (SHORT, 1).
        const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                     0, 0, 0, 1, 0, static_cast<std::uint8_t>(options.exifOrientation), 0, 0, 0, 0,
                                     0, 0};
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
    }
    std::vector<std::uint8_t> row(std::size_t{bitmap.width()} * 3);
    // libjpeg advances next_scanline with each row written, so it serves as both the loop counter
    // and the y coordinate.
    while (cinfo.next_scanline < cinfo.image_height) {
        for (std::uint32_t x = 0; x < bitmap.width(); ++x) {
            const Rgba8 p = bitmap.pixel(x, cinfo.next_scanline);
            if (options.grey) {
                row[x] = p.r;
                continue;
            }
            row[x * 3] = p.r;
            row[x * 3 + 1] = p.g;
            row[x * 3 + 2] = p.b;
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copied only after finishing, which flushes the remaining data and settles the buffer pointer
    // and size. Destroying the compressor does not release this buffer, so it is freed separately.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

namespace {

// giflib compares the returned count with the length it asked for, so returning the full length
// signals success.
int gifWrite(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

} // namespace

Bytes writeGif(int width, int height, const std::vector<std::uint8_t>& palette, const std::vector<GifFrame>& frames)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    check(gif != nullptr, "EGifOpen");
    // Control blocks belong to the 89a version. The choice must precede the screen descriptor,
    // which is where the signature is written.
    EGifSetGifVersion(gif, true);
    const int colours = static_cast<int>(palette.size() / 3);
    // GIF colour tables have a power-of-two size of at least 2, so 3 colours get a table of 4. The
    // unused entries stay black.
    int size = 2;
    while (size < colours)
        size *= 2;
    std::vector<GifColorType> entries(static_cast<std::size_t>(size));
    for (int i = 0; i < colours; ++i)
        entries[static_cast<std::size_t>(i)] = {palette[i * 3u], palette[i * 3u + 1], palette[i * 3u + 2]};
    ColorMapObject* map = GifMakeMapObject(size, entries.data());
    check(EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK, "screen");
    // giflib keeps its own copy of the colour map, so this one can go right away.
    GifFreeMapObject(map);
    for (const auto& f : frames) {
        // One control block carries delay, disposal and transparency together, so any of them
        // brings it in. A frame with only a transparent index thus gets a stored delay of 0, not a
        // missing one.
        if (f.delayCentiseconds >= 0 || f.transparentIndex >= 0 || f.disposal) {
            GraphicsControlBlock gcb{f.disposal, false, std::max(f.delayCentiseconds, 0), f.transparentIndex};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK, "extension");
        }
        check(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr) == GIF_OK, "desc");
        // Rows go out in file order: interlaced frames in pass order.
        std::vector<int> order;
        if (f.interlaced) {
            // The four GIF interlace passes. For 19 rows the order starts 0, 8, 16, then 4, 12,
            // then 2, 6, 10 and so on, until each row has been sent once.
            const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = starts[p]; y < f.height; y += steps[p])
                    order.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y)
                order.push_back(y);
        }
        for (int y : order) {
            // Cuts row y out of the flat index list, which must hold width x height entries.
            std::vector<GifPixelType> line(f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
            check(EGifPutLine(gif, line.data(), f.width) == GIF_OK, "line");
        }
    }
    // Closing writes the trailer and releases the giflib handle, so the output is complete only
    // after this.
    check(EGifCloseFile(gif, &error) == GIF_OK, "close");
    return out;
}

int maxDifference(const Bitmap& a, const Bitmap& b)
{
    // 255 is the most two 8-bit channels can differ by, so a size mismatch fails any smaller
    // tolerance, and the loop can rely on equal lengths.
    if (a.width() != b.width() || a.height() != b.height())
        return 255;
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels().size(); ++i)
        worst = std::max(worst, std::abs(a.pixels()[i] - b.pixels()[i]));
    return worst;
}

} // namespace tov::gfx::test
