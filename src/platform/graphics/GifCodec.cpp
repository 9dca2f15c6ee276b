// GIF through giflib's record-level reader, so that data ending inside a
// frame still gives the rows read so far. The canvas starts transparent;
// each frame is drawn over it (its transparent index left out), copied out as
// one frame, then disposed of: left (0, 1), cleared to transparent (2) or
// put back as it was before the frame (3).
#include "graphics/GifCodec.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tov::gfx {

namespace {

// Turns GIF bytes in memory into bitmaps the size of the whole canvas. giflib pulls its input
// through readInput, and decodeGif walks the records, holding a graphics control block until the
// next image uses it. For an image, Compositor needs begin, drawRow for the rows in rowOrder's
// order, snapshot and then dispose, because they share the canvas and the current frame. A read
// failure during the walk keeps the frames made so far, while passing the pixel cap fails the
// whole decode.
struct Input {
    std::span<const std::uint8_t> data;
    std::size_t offset = 0;
};

int readInput(GifFileType* gif, GifByteType* out, int length)
{
    // The offset never passes the end of the data, so the subtraction cannot wrap. At the end the
    // count comes back short or 0, which giflib reports as a read error and decodeGif turns into a
    // partial image.
    auto* in = static_cast<Input*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)),
                                                in->data.size() - in->offset);
    std::memcpy(out, in->data.data() + in->offset, n);
    in->offset += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// Low byte first, whatever the byte order of the machine: 0x40 0x01 gives 0x0140, which is 320.
std::uint16_t little16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Row order of an interlaced frame: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<std::uint32_t> rowOrder(std::uint32_t height, bool interlaced)
{
    std::vector<std::uint32_t> order;
    order.reserve(height);
    if (!interlaced) {
        for (std::uint32_t y = 0; y < height; ++y)
            order.push_back(y);
        return order;
    }
    const std::uint32_t starts[] = {0, 4, 2, 1};
    const std::uint32_t steps[] = {8, 8, 4, 2};
    // The n-th row in the data belongs at the n-th entry here. For a height of 10 the passes give
    // 0 8, then 4, then 2 6, then 1 3 5 7 9.
    for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = starts[pass]; y < height; y += steps[pass])
            order.push_back(y);
    }
    return order;
}

class Compositor {
public:
    Compositor(std::uint32_t width, std::uint32_t height) : canvas_(width, height) {}

    struct Frame {
        std::int64_t left, top;
        std::uint32_t width, height;
        const ColorMapObject* colours;
        int transparent; // -1: none
        int disposal;
    };

    void begin(const Frame& frame)
    {
        frame_ = frame;
        // Must happen before the first drawRow, while the canvas is still as the previous frame
        // left it. Only this disposal pays for a copy of the whole canvas.
        saved_ = frame.disposal == DISPOSE_PREVIOUS ? canvas_ : Bitmap();
    }

    void drawRow(std::uint32_t y, const GifPixelType* indices)
    {
        // Signed 64-bit sums let a frame hang over any edge of the canvas; rows and columns
        // outside are skipped one by one.
        const std::int64_t cy = frame_.top + y;
        if (cy < 0 || cy >= canvas_.height())
            return;
        std::uint8_t* out = canvas_.row(static_cast<std::uint32_t>(cy));
        for (std::uint32_t x = 0; x < frame_.width; ++x) {
            const std::int64_t cx = frame_.left + x;
            if (cx < 0 || cx >= canvas_.width())
                continue;
            const int index = indices[x];
            // A skipped pixel keeps what earlier frames drew there. The index is never negative,
            // so a transparent value of -1 matches nothing, and an index past the end of the
            // colour map is skipped before it can be looked up.
            if (index == frame_.transparent || !frame_.colours || index >= frame_.colours->ColorCount)
                continue;
            const GifColorType& c = frame_.colours->Colors[index];
            std::uint8_t* p = out + cx * 4;
            p[0] = c.Red;
            p[1] = c.Green;
            p[2] = c.Blue;
            p[3] = 255;
        }
    }

    Bitmap snapshot() const { return canvas_; }

    void dispose()
    {
        if (frame_.disposal == DISPOSE_BACKGROUND) {
            // The frame's rectangle is clipped to the canvas: left -2 with width 5 clears columns
            // 0 to 2. The left < right test keeps std::fill from getting a reversed range when the
            // frame lies wholly to one side.
            const std::int64_t top = std::max<std::int64_t>(frame_.top, 0);
            const std::int64_t bottom = std::min<std::int64_t>(frame_.top + frame_.height, canvas_.height());
            const std::int64_t left = std::max<std::int64_t>(frame_.left, 0);
            const std::int64_t right = std::min<std::int64_t>(frame_.left + frame_.width, canvas_.width());
            for (std::int64_t y = top; y < bottom && left < right; ++y)
                std::fill(canvas_.row(static_cast<std::uint32_t>(y)) + left * 4,
                          canvas_.row(static_cast<std::uint32_t>(y)) + right * 4, 0);
        } else if (frame_.disposal == DISPOSE_PREVIOUS && !saved_.empty()) {
            canvas_ = std::move(saved_);
        }
        saved_ = Bitmap();
    }

private:
    Bitmap canvas_;
    Bitmap saved_; // the canvas before a frame that restores it; empty otherwise
    Frame frame_{};
};

} // namespace

fd::ErrorOr<ImageHeader> readGifHeader(std::span<const std::uint8_t> data)
{
    // The signature takes 6 bytes, and the width and height 2 each. Shorter data is Truncated
    // before the signature is looked at, and ImageSource::status() reads that code as a reason to
    // wait for more.
    if (data.size() < 10)
        return imageError(ImageError::Truncated, "no GIF header yet");
    if (sniffImageFormat(data) != ImageFormat::GIF)
        return imageError(ImageError::Malformed, "not a GIF");
    ImageHeader header{ImageFormat::GIF, little16(data.data() + 6), little16(data.data() + 8)};
    if (header.width == 0 || header.height == 0)
        return imageError(ImageError::Malformed, "GIF with an empty screen");
    return header;
}

fd::ErrorOr<DecodedImage> decodeGif(std::span<const std::uint8_t> data, FrameSelection selection)
{
    auto header = TOV_TRY(readGifHeader(data));
    if (auto ok = checkDecodeSize(header.width, header.height); !ok)
        return ok.error();
    // Declared before the handle so that it outlives it: giflib holds this address as UserData and
    // reads through it.
    Input input{data};
    int error = 0;
    GifHandle gif(DGifOpen(&input, readInput, &error));
    if (!gif)
        return imageError(ImageError::Truncated, "unreadable GIF screen");

    DecodedImage image;
    image.format = ImageFormat::GIF;
    image.width = header.width;
    image.height = header.height;
    Compositor compositor(header.width, header.height);
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    bool haveControl = false;
    std::uint64_t pixels = 0;
    std::vector<GifPixelType> line;

    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            image.partial = true;
            break;
        }
        if (record == TERMINATE_RECORD_TYPE)
            break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                image.partial = true;
                break;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                // The first byte of the block is its length, so the fields start one byte on. The
                // values wait in `control` until the next image descriptor.
                DGifExtensionToGCB(block[0], block + 1, &control);
                haveControl = true;
            }
            // The remaining sub-blocks have to be read up to the null block, or the next record
            // type would be taken from the middle of this extension.
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    image.partial = true;
                    break;
                }
            }
            // The break above leaves only the inner loop, so the failure is tested again to end
            // the walk.
            if (image.partial)
                break;
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) {
            image.partial = true;
            break;
        }
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            image.partial = true;
            break;
        }
        const GifImageDesc& desc = gif->Image;
        const auto width = static_cast<std::uint32_t>(std::max(desc.Width, 0));
        const auto height = static_cast<std::uint32_t>(std::max(desc.Height, 0));
        // A frame may be larger than the screen, so its own size is checked too. Raising 0 to 1
        // lets an empty frame through, which then shows the canvas unchanged.
        if (auto ok = checkDecodeSize(std::max(width, 1u), std::max(height, 1u)); !ok)
            return ok.error();
        // Each output frame is a whole canvas, however small the drawn part, so that is what
        // counts towards the cap. With a 1024 x 1024 screen and the default cap, 64 frames pass
        // and the 65th gives TooLarge.
        if (auto ok = checkDecodeSize(header.width, header.height, pixels); !ok)
            return ok.error();
        pixels += std::uint64_t{header.width} * header.height;

        // The frame's own colour map wins over the global one. Both stay owned by giflib, so the
        // compositor may use the pointer only while this frame is being read.
        compositor.begin({desc.Left, desc.Top, width, height, desc.ColorMap ? desc.ColorMap : gif->SColorMap,
                          haveControl ? control.TransparentColor : NO_TRANSPARENT_COLOR,
                          haveControl ? control.DisposalMode : DISPOSAL_UNSPECIFIED});
        line.assign(width, 0);
        bool rowsComplete = true;
        std::uint32_t rowsRead = 0;
        for (std::uint32_t y : rowOrder(height, desc.Interlace)) {
            if (DGifGetLine(gif.get(), line.data(), static_cast<int>(width)) == GIF_ERROR) {
                rowsComplete = false;
                break;
            }
            compositor.drawRow(y, line.data());
            ++rowsRead;
        }
        // With no row read the frame would only repeat the canvas, so it is dropped. After at
        // least one row it is kept, and the image is marked partial below.
        if (!rowsComplete && rowsRead == 0) {
            image.partial = true;
            break;
        }
        // The copy is taken before dispose(), which may erase what this frame drew. Delays count
        // hundredths of a second, so 10 becomes 0.1.
        image.frames.push_back({compositor.snapshot(), haveControl ? control.DelayTime / 100.0 : 0.0, haveControl});
        if (!rowsComplete) {
            image.partial = true;
            break;
        }
        compositor.dispose();
        // A control block covers one image only; without the reset the next frame would inherit
        // its delay, transparency and disposal.
        haveControl = false;
        control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        if (selection == FrameSelection::First)
            break;
    }
    // A file that reaches its terminator without an image is Malformed; one that stops or breaks
    // earlier is Truncated.
    if (image.frames.empty())
        return imageError(image.partial ? ImageError::Truncated : ImageError::Malformed, "GIF without a frame");
    return image;
}

} // namespace tov::gfx
