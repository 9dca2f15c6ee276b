// Picture recognition, storage and records.
#include "devserver/Pictures.h"

#include "devserver/ApiError.h"
#include "devserver/FileStore.h"
#include "devserver/FormDecoding.h"
#include "devserver/ServerTime.h"

namespace tov::devserver {

namespace {

// Takes picture files from an upload to the database and back. uploadedPictures checks the parts
// of a call and reads format and size from the leading bytes, not from the file name;
// storePictures then writes each picture through savePictureFiles and adds its row with
// recordPicture. picturesOf reads those rows back for one owner. The database keeps only the
// address and details, while the bytes live in the FileStore.
constexpr std::size_t kMaxPictureBytes = 10 * 1024 * 1024;
constexpr std::string_view kPicturePrefix = "image_";

// The caller makes sure that at + 1 is inside the bytes. The casts matter because char may be
// signed, and a byte such as FF would then count as -1. The bytes 01 02 give 258.
std::int64_t bigEndian16(std::string_view b, std::size_t at)
{
    return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}

std::int64_t littleEndian16(std::string_view b, std::size_t at)
{
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// The halves are 64-bit before the shift, so a first byte of 80 or more still gives a positive
// number.
std::int64_t bigEndian32(std::string_view b, std::size_t at)
{
    return (bigEndian16(b, at) << 16) | bigEndian16(b, at + 2);
}

bool isFrameMarker(unsigned char marker)
{
    // SOF0 to SOF15, which are not DHT (C4), JPG (C8) or DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the marker segments up to the first frame header.
PictureInfo jpegInfo(std::string_view b)
{
    PictureInfo info{"jpg"};
    // Starts behind the two bytes FF D8 that inspectPicture has matched.
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[at]) != 0xFF)
            return info;
        unsigned char marker = static_cast<unsigned char>(b[at + 1]);
        // A marker may have extra FF bytes in front of it; moving by one byte finds the last of
        // them.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // These markers stand alone. Reading a length after them would take the next marker for a
        // number.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // At the end of the image or the start of its scan data no frame header has come, so the
        // size stays 0.
        if (marker == 0xD9 || marker == 0xDA)
            return info;
        std::int64_t length = bigEndian16(b, at + 2);
        if (length < 2)
            return info;
        // From `at`: marker (2), length (2), precision (1), height (2), width (2). FF C0 00 11 08
        // 01 E0 02 80 gives height 480 and width 640.
        if (isFrameMarker(marker) && at + 9 <= b.size()) {
            info.height = bigEndian16(b, at + 5);
            info.width = bigEndian16(b, at + 7);
            return info;
        }
        // The length counts its own two bytes but not the marker's. A segment at 2 with length 16
        // puts the next marker at 20.
        at += 2 + static_cast<std::size_t>(length);
    }
    return info;
}

} // namespace

std::optional<PictureInfo> inspectPicture(std::string_view b)
{
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF")
        return jpegInfo(b);
    // 24 bytes cover the signature (8), the chunk length (4), "IHDR" (4), the width (4) and the
    // height (4).
    if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n" && b.substr(12, 4) == "IHDR") {
        PictureInfo info{"png", bigEndian32(b, 16), bigEndian32(b, 20)};
        if (info.width > 0 && info.height > 0)
            return info;
        return std::nullopt;
    }
    if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
        PictureInfo info{"gif", littleEndian16(b, 6), littleEndian16(b, 8)};
        if (info.width > 0 && info.height > 0)
            return info;
    }
    return std::nullopt;
}

fd::ErrorOr<std::vector<UploadedPicture>> uploadedPictures(const ApiCall& call, std::size_t maxCount)
{
    std::vector<UploadedPicture> pictures;
    for (const FormPart& part : call.parts) {
        if (!part.filename)
            continue;
        // std::min keeps substr from throwing when the name is shorter than the prefix: "img"
        // leaves an empty index, and "image_3" leaves "3".
        std::string_view index = std::string_view(part.name).substr(std::min(part.name.size(), kPicturePrefix.size()));
        if (!part.name.starts_with(kPicturePrefix) || !parseDecimal(index, 0, 99))
            return apiError(ApiErrorCode::BadRequest, "未知的文件参数：" + part.name);
        if (pictures.size() == maxCount)
            return apiError(ApiErrorCode::BadRequest, "图片过多");
        if (part.data.empty() || part.data.size() > kMaxPictureBytes)
            return apiError(ApiErrorCode::BadRequest, "图片大小不符：" + part.name);
        std::optional<PictureInfo> info = inspectPicture(part.data);
        if (!info)
            return apiError(ApiErrorCode::BadRequest, "不是图片：" + part.name);
        // The bytes are a view of the part's data, so the call must outlive the result.
        pictures.push_back({*part.filename, part.data, *info});
    }
    return pictures;
}

fd::ErrorOr<std::string> savePictureFiles(const FileStore& store, std::string_view folder, std::string_view stem,
                                          std::string_view bytes, const PictureInfo& info)
{
    std::string extension = "." + std::string(info.extension);
    TOV_TRY(
        store.save(folder, std::string(stem) + "_large" + extension, bytes, FileStore::Existing::Keep));
    // Reached only after the large file was saved, so an address in the answer means that both
    // saves succeeded.
    return store.save(folder, std::string(stem) + "_small" + extension, bytes, FileStore::Existing::Keep);
}

// The id in `p` is not written. The owner kind is stored as its enum number, so changing those
// numbers would detach existing rows.
fd::ErrorOr<void> recordPicture(Database& db, PictureOwner owner, const StoredPicture& p)
{
    return db.run("INSERT INTO pictures (owner_kind, owner_id, user_id, file_name, file_size, width, height,"
                  " attachment_name, file_type, created_on) VALUES (?,?,?,?,?,?,?,?,?,?)",
                  static_cast<int>(owner), p.ownerId, p.userId, p.fileName, p.fileSize, p.width, p.height,
                  p.attachmentName, p.fileType, p.createdOn);
}

fd::ErrorOr<void> storePictures(Database& db, const FileStore* store, PictureOwner owner, std::int64_t ownerId,
                                std::int64_t userId, std::string_view folder,
                                const std::vector<UploadedPicture>& pictures, fd::Date when)
{
    // Comes before the store check, so a call without pictures succeeds even when `store` is null.
    if (pictures.empty())
        return {};
    if (!store)
        return apiError(ApiErrorCode::Refused, "服务器未开启文件上传");
    for (const UploadedPicture& picture : pictures) {
        std::string stem = TOV_TRY(FileStore::newStem());
        // The files come before the row, so a failed save leaves no row that names it.
        std::string address = TOV_TRY(savePictureFiles(*store, folder, stem, picture.bytes, picture.info));
        StoredPicture stored{0,
                             ownerId,
                             userId,
                             address,
                             static_cast<std::int64_t>(picture.bytes.size()),
                             picture.info.width,
                             picture.info.height,
                             picture.name,
                             std::string(picture.info.extension),
                             serverTimeText(when)};
        if (fd::ErrorOr<void> recorded = recordPicture(db, owner, stored); !recorded)
            return recorded;
    }
    return {};
}

fd::ErrorOr<std::vector<StoredPicture>> picturesOf(Database& db, PictureOwner owner, std::int64_t ownerId)
{
    Query s = TOV_TRY(
        db.query("SELECT id, owner_id, user_id, file_name, file_size, width, height, attachment_name, file_type,"
                 " created_on FROM pictures WHERE owner_kind = ? AND owner_id = ? ORDER BY id",
                 static_cast<int>(owner), ownerId));
    std::vector<StoredPicture> pictures;
    TOV_TRY(s.forEachRow([&](const Query& r) {
        Columns c(r);
        // Columns hands out values in turn and braces evaluate from left to right, so this order
        // must follow the SELECT list.
        pictures.push_back({c.integer(), c.integer(), c.integer(), c.text(), c.integer(), c.integer(),
                            c.integer(), c.text(), c.text(), c.text()});
    }));
    return pictures;
}

} // namespace tov::devserver
