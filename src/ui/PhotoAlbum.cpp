// Writing pictures into the album folder.
#include "ui/PhotoAlbum.h"

#include "dispatch/Queue.h"
#include "foundation/FileUtil.h"
#include "uikit/UIImagePickerController.h"

#include <cstdio>
#include <mutex>
#include <system_error>

namespace tov {

// Encodes an image as JPEG and puts it in the picker's library folder under the first free number.
// The bytes go to one fixed temporary file first, which is then hard-linked to its final name, so
// that a name appears only with its complete content. The second overload runs this one on a
// global queue and hands the outcome to the main queue.
fd::ErrorOr<std::filesystem::path> UIImageWriteToSavedPhotosAlbum(const gfx::Image& image)
{
    auto jpeg = image.jpegData(0.9);
    if (!jpeg)
        return jpeg.error();
    const std::filesystem::path folder = ui::UIImagePickerController::libraryFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path temporary = folder / ".saving.jpg.tmp";
    // One writer at a time within the process; the link below keeps other processes' pictures.
    static std::mutex mutex;
    // The temporary file has one fixed name, so a second thread could replace its bytes before the
    // first had linked them.
    std::lock_guard lock(mutex);
    if (auto written = fd::writeFileAtomically(temporary, std::span<const std::uint8_t>(*jpeg)); !written)
        return written.error();
    for (int n = 1; n < 100000; ++n) {
        char name[32];
        // Four digits are a minimum, not a limit: 7 gives IMG_0007.JPG and 12345 gives
        // IMG_12345.JPG.
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", n);
        const std::filesystem::path target = folder / name;
        // A hard link fails when the name is taken, so no picture is overwritten.
        std::filesystem::create_hard_link(temporary, target, ec);
        if (!ec) {
            // This removes only the temporary name; the data stays under the linked one.
            std::filesystem::remove(temporary, ec);
            return target;
        }
        // Only a taken name makes the next number worth trying; another error would come again.
        if (ec != std::errc::file_exists)
            break;
    }
    std::filesystem::remove(temporary, ec);
    return fd::Error::withDescription(kPhotoAlbumErrorDomain, ec.value(),
                                      "The picture could not be written to the album: " + ec.message());
}

void UIImageWriteToSavedPhotosAlbum(fd::Ref<gfx::Image> image,
                                    std::function<void(const std::optional<fd::Error>& error)> done)
{
    dispatch::Queue::global()->async([image = std::move(image), done = std::move(done)] {
        auto saved = UIImageWriteToSavedPhotosAlbum(*image);
        std::optional<fd::Error> error;
        if (!saved)
            error = saved.error();
        dispatch::Queue::main()->async([done, error] { done(error); });
    });
}

} // namespace tov
