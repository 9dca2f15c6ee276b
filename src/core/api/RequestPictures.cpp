// JPEG encodings and file names of the pictures that calls upload.
#include "core/api/RequestPictures.h"

#include "core/time/NSDateHelper.h"
#include "foundation/Log.h"

namespace tov {

namespace {

// Encodes pictures as JPEG and stores them as named attachments in a call's parameters.
// addPictures and addAvatar choose key, file name and quality, and both pass the encoding result
// to putFile, which writes the attachment or logs the error.
void putFile(QandelParams& params, const std::string& key, std::string name,
             fd::ErrorOr<std::vector<std::uint8_t>> data)
{
    if (!data) {
        fd::logWarning("%s: the picture cannot be encoded: %s", key.c_str(), data.error().localizedDescription().c_str());
        return;
    }
    params[key] = std::make_shared<QandelAttachment>(std::move(name), std::move(data.value()));
}

} // namespace

fd::ErrorOr<std::vector<std::uint8_t>> publishingJpeg(const gfx::Image& picture)
{
    auto full = picture.jpegData(1.0);
    // A failed encoding returns here too, so quality 0.5 is tried only after a result that is too
    // long: 200000 bytes are kept, 200001 are encoded again.
    if (!full || sentAtFullQuality(full.value().size()))
        return full;
    // This second result is not measured, so it can still exceed the limit.
    return picture.jpegData(0.5);
}

std::string pictureFileName(fd::Date now)
{
    return NSDateHelper::stringWithFormat(now, "yyyyMMddHHmmssSSSS") + ".jpg";
}

void addPictures(QandelParams& params, const std::vector<fd::Ref<gfx::Image>>& pictures)
{
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // The number is the list position: with the second of three pictures null, the keys are
        // image_0 and image_2.
        const std::string key = "image_" + std::to_string(i);
        if (!pictures[i]) {
            fd::logWarning("%s: no picture", key.c_str());
            continue;
        }
        putFile(params, key, pictureFileName(fd::Date::now()), publishingJpeg(*pictures[i]));
    }
}

void addAvatar(QandelParams& params, std::string_view key, const fd::Ref<gfx::Image>& picture)
{
    if (!picture) {
        fd::logWarning("%s: no picture", std::string(key).c_str());
        return;
    }
    putFile(params, std::string(key), "head.jpg", picture->jpegData(1.0));
}

} // namespace tov
