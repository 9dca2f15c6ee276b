// Pictures that users publish with homework, album posts and space
// articles: recognising an uploaded file as a picture, keeping it as a small
// and a large file, and recording it for what it belongs to.
#pragma once

#include "devserver/ApiCall.h"
#include "devserver/Database.h"
#include "foundation/Date.h"
#include "foundation/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::devserver {

class FileStore;

// A JPEG, PNG or GIF file and its size as its header gives it (0 when a JPEG
// names no size before its image data).
struct PictureInfo {
    std::string_view extension;
    std::int64_t width = 0;
    std::int64_t height = 0;
};
std::optional<PictureInfo> inspectPicture(std::string_view bytes);

struct UploadedPicture {
    // The part's file name as sent.
    std::string name;
    std::string_view bytes;
    PictureInfo info;
};

// The picture parts of a call, "image_0", "image_1", ... in body order. A
// file part of another name, more than `maxCount` pictures, an empty file or
// one that is no picture is a BadRequest error.
fd::ErrorOr<std::vector<UploadedPicture>> uploadedPictures(const ApiCall& call, std::size_t maxCount);

// Writes a picture as "<stem>_large.<ext>" and "<stem>_small.<ext>" in
// `folder` (the same picture: the server makes no smaller copy) and answers
// the small one's stored address; the large one's is the same with "_large".
fd::ErrorOr<std::string> savePictureFiles(const FileStore& store, std::string_view folder, std::string_view stem,
                                          std::string_view bytes, const PictureInfo& info);

// What a picture belongs to.
enum class PictureOwner : int { Notice = 1, Article = 2 };

struct StoredPicture {
    std::int64_t id = 0;
    std::int64_t ownerId = 0;
    std::int64_t userId = 0;
    // The small picture's stored address.
    std::string fileName;
    std::int64_t fileSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string attachmentName;
    std::string fileType;
    std::string createdOn;
};

fd::ErrorOr<void> recordPicture(Database& db, PictureOwner owner, const StoredPicture& picture);
// Saves each uploaded picture in `folder` and records it for the owner.
fd::ErrorOr<void> storePictures(Database& db, const FileStore* store, PictureOwner owner, std::int64_t ownerId,
                                std::int64_t userId, std::string_view folder,
                                const std::vector<UploadedPicture>& pictures, fd::Date when);
// In the order they were stored.
fd::ErrorOr<std::vector<StoredPicture>> picturesOf(Database& db, PictureOwner owner, std::int64_t ownerId);

} // namespace tov::devserver
