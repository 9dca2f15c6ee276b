// The pictures of the publishing requests and the head picture of the avatar
// upload, as JPEG files of a call's parameter bag.
#pragma once

#include "core/api/QandelClient.h"
#include "foundation/Date.h"
#include "graphics/Image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

// The largest encoding at full quality that a picture is sent in; a longer
// one is sent at quality 0.5 instead.
inline constexpr std::size_t kLargestFullQualityPicture = 200000;

// Whether a full-quality encoding of that many bytes is the one sent.
constexpr bool sentAtFullQuality(std::size_t jpegBytes)
{
    return jpegBytes <= kLargestFullQualityPicture;
}
// The picture at JPEG quality 1.0, or 0.5 when that is longer than kLargestFullQualityPicture.
fd::ErrorOr<std::vector<std::uint8_t>> publishingJpeg(const gfx::Image& picture);
// The file name of a picture sent at `now`: the local time as "yyyyMMddHHmmssSSSS" and ".jpg".
std::string pictureFileName(fd::Date now);
// Puts each picture, in order, under "image_0", "image_1", ... as a JPEG file
// named after the current local time. A picture that cannot be encoded is
// left out (and logged); its number is not given to the next one.
void addPictures(QandelParams& params, const std::vector<fd::Ref<gfx::Image>>& pictures);
// Puts the picture under `key` as the file "head.jpg" at JPEG quality 1.0,
// whatever its size; left out (and logged) when it cannot be encoded.
void addAvatar(QandelParams& params, std::string_view key, const fd::Ref<gfx::Image>& picture);

} // namespace tov
