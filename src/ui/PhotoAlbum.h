// The device's photo album: the picture library folder that the image
// picker lists. A saved picture is written there as JPEG under a name no
// other picture has, through a temporary file, so that a reader never sees
// half a picture.
#pragma once

#include "foundation/Error.h"
#include "graphics/Image.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace tov {

inline constexpr const char* kPhotoAlbumErrorDomain = "PhotoAlbumErrorDomain";

// Any thread. The file written, or why it could not be.
fd::ErrorOr<std::filesystem::path> UIImageWriteToSavedPhotosAlbum(const gfx::Image& image);
// Writes on a global queue; `done` runs on the main queue with the error, if any.
void UIImageWriteToSavedPhotosAlbum(fd::Ref<gfx::Image> image,
                                    std::function<void(const std::optional<fd::Error>& error)> done);

} // namespace tov
