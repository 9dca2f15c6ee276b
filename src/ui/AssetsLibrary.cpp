// Folders as albums, pictures as assets, thumbnails decoded once.
#include "ui/AssetsLibrary.h"

#include "dispatch/Queue.h"
#include "foundation/Cache.h"
#include "foundation/FileUtil.h"
#include "graphics/Image.h"
#include "uikit/UIImagePickerController.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tov {

namespace fs = std::filesystem;

namespace {

// Presents a folder on disk as a photo library: the pictures directly inside it form the saved
// photos group, and each direct subfolder forms an album. Listing reads the folders at once on the
// main thread, but the results or the error arrive later through the main queue. Pictures are
// decoded only when an image is asked for, and small thumbnails go through one cache shared by the
// whole process. The access switch and the decode counter are also process-wide, so they affect
// every library object.
constexpr std::uint32_t kThumbnailPixels = 156; // 78 points at scale 2
constexpr std::size_t kThumbnailCacheCount = 400;

std::atomic<bool> accessAllowed{true};
std::atomic<std::uint64_t> thumbnailDecodes{0};

fd::Cache& thumbnailCache()
{
    // Built on first use, and C++ guarantees that this happens once even if several threads arrive
    // together.
    static const fd::Ref<fd::Cache> cache = [] {
        auto c = fd::make<fd::Cache>();
        c->setName("AssetThumbnails");
        c->setCountLimit(kThumbnailCacheCount);
        return c;
    }();
    return *cache;
}

// Gives null both when the file can't be read and when its bytes don't decode, so callers have a
// single failure to handle.
ui::Ref<gfx::Image> decodeFile(const fs::path& file)
{
    auto bytes = fd::readFile(file);
    if (!bytes)
        return nullptr;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    auto image = gfx::Image::decode(std::span<const std::uint8_t>(data, bytes->size()));
    return image ? *image : nullptr;
}

bool isPicture(const fs::path& p)
{
    std::string ext = p.extension().string();
    // Lower-casing lets "A.JPG" match. The unsigned char parameter matters, because tolower is
    // undefined for negative values other than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif";
}

// The folder's pictures, oldest first (by name within the same time).
std::vector<ui::Ref<Asset>> folderAssets(const fs::path& folder)
{
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code ec;
    // With an error code passed in, a folder that can't be opened gives an empty list instead of
    // an exception. Subfolders aren't entered, so their pictures don't also appear in the parent.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && isPicture(entry.path()))
            found.emplace_back(entry.last_write_time(ec), entry.path());
    // Pairs compare by time first and by path on a tie. The poster and the grid's opening position
    // rely on the newest being last.
    std::sort(found.begin(), found.end());
    std::vector<ui::Ref<Asset>> assets;
    assets.reserve(found.size());
    for (auto& f : found)
        assets.push_back(fd::make<Asset>(std::move(f.second), AssetType::Photo));
    return assets;
}

} // namespace

// ---- assets -------------------------------------------------------------------------------------

Asset::Asset(fs::path file, AssetType type, double duration) : file_(std::move(file)), type_(type), duration_(duration)
{}

ui::Ref<gfx::Image> Asset::thumbnail() const
{
    // The key is the file path, so separate Asset objects for the same file share one thumbnail.
    const std::string key = file_.string();
    if (auto cached = std::dynamic_pointer_cast<gfx::Image>(thumbnailCache().objectForKey(key).object()))
        return cached;
    auto image = decodeFile(file_);
    // Counted before the null test, so failed decodes are included; cache hits and full-screen
    // images are not. A failure isn't cached, and the next call tries the file again.
    ++thumbnailDecodes;
    if (!image)
        return nullptr;
    // The middle square, scaled down.
    const double w = image->bitmap().width(), h = image->bitmap().height();
    const double side = std::min(w, h);
    // Cuts equal strips from both sides of the longer dimension: a 400 by 300 picture loses 50 on
    // the left and 50 on the right. Rounding down keeps the origin on a whole pixel when the
    // difference is odd.
    auto square = image->cropped({{std::floor((w - side) / 2), std::floor((h - side) / 2)}, {side, side}});
    if (!square)
        return nullptr;
    // 156 pixels at scale 2 make 78 points, the grid's thumbnail size; the two constants must
    // change together.
    auto thumb = square->scaledToPixels(kThumbnailPixels, kThumbnailPixels)->withScale(2, gfx::ImageOrientation::Up);
    thumbnailCache().setObject(fd::Value(ui::Ref<fd::Object>(thumb)), key);
    return thumb;
}

ui::Ref<gfx::Image> Asset::fullScreenImage() const
{
    auto image = decodeFile(file_);
    if (!image)
        return nullptr;
    const double w = image->bitmap().width(), h = image->bitmap().height();
    // Fits the picture within 640 by 1136 pixels and never enlarges it, because 1.0 is among the
    // candidates. A 3000 by 2000 picture gets 640 / 3000, about 0.213, and becomes 640 by 427.
    const double factor = std::min({1.0, 640 / w, 1136 / h});
    if (factor < 1)
        image = image->scaledToPixels(static_cast<std::uint32_t>(std::lround(w * factor)),
                                      static_cast<std::uint32_t>(std::lround(h * factor)));
    // Scale 2 halves the size in points, so 640 pixels span 320 points. The result isn't cached;
    // each call reads and decodes the file again.
    return image->withScale(2, image->orientation());
}

bool AssetsFilter::accepts(const Asset& asset) const
{
    switch (kind_) {
    case Kind::All: return true;
    case Kind::Photos: return asset.type() == AssetType::Photo;
    case Kind::Videos: return asset.type() == AssetType::Video;
    }
    return false;
}

// ---- groups --------------------------------------------------------------------------------------

AssetsGroup::AssetsGroup(std::string name, AssetsGroupType type, std::vector<ui::Ref<Asset>> assets)
    : name_(std::move(name)), type_(type), assets_(std::move(assets))
{}

// Worked out afresh on each call, so the count, the poster and the enumeration all follow the
// filter in force at that moment.
std::vector<ui::Ref<Asset>> AssetsGroup::filtered() const
{
    std::vector<ui::Ref<Asset>> out;
    for (const auto& asset : assets_)
        if (filter_.accepts(*asset))
            out.push_back(asset);
    return out;
}

int AssetsGroup::numberOfAssets() const
{
    return static_cast<int>(filtered().size());
}

ui::Ref<gfx::Image> AssetsGroup::posterImage() const
{
    const auto assets = filtered();
    // The last accepted asset is the poster, which for a folder album is its newest picture. A
    // group with nothing accepted has none.
    return assets.empty() ? nullptr : assets.back()->thumbnail();
}

void AssetsGroup::enumerateAssets(const std::function<void(const ui::Ref<Asset>&, int, bool&)>& block) const
{
    // The loop runs over its own list, so the block may change the group's filter without
    // disturbing it. Indexes count accepted assets only, and setting the flag ends the loop after
    // the current call.
    const auto assets = filtered();
    bool stop = false;
    for (std::size_t i = 0; i < assets.size() && !stop; ++i)
        block(assets[i], static_cast<int>(i), stop);
}

// ---- the library ------------------------------------------------------------------------------------

AssetsLibrary::AssetsLibrary() = default;

AssetsLibrary::AssetsLibrary(fs::path folder) : folder_(std::move(folder)) {}

fs::path AssetsLibrary::folder() const
{
    // Without a folder of its own the library asks for the shared one on every call, so it follows
    // later changes to it.
    return folder_ ? *folder_ : ui::UIImagePickerController::libraryFolder();
}

bool AssetsLibrary::isAccessAllowed()
{
    return accessAllowed;
}

void AssetsLibrary::setAccessAllowed(bool allowed)
{
    accessAllowed = allowed;
}

std::uint64_t AssetsLibrary::thumbnailDecodeCount()
{
    return thumbnailDecodes;
}

void AssetsLibrary::enumerateGroupsWithTypes(std::uint32_t types, GroupBlock block, FailureBlock failure) const
{
    TOV_ASSERT_MAIN();
    if (!isAccessAllowed()) {
        // Even a refusal is delivered later through the main queue, so a caller never gets its
        // callback before this method has returned.
        dispatch::Queue::main()->async([failure = std::move(failure)] {
            if (failure)
                failure(fd::Error::withDescription(kAssetsLibraryErrorDomain, kAssetsLibraryAccessUserDeniedError,
                                                   "User denied access"));
        });
        return;
    }
    const fs::path root = folder();
    std::vector<ui::Ref<AssetsGroup>> groups;
    // The types argument is a bit mask and each kind is tested by itself. With neither bit set,
    // the block gets only the closing null.
    if (types & static_cast<std::uint32_t>(AssetsGroupType::SavedPhotos))
        groups.push_back(
            fd::make<AssetsGroup>(kSavedPhotosAlbumName, AssetsGroupType::SavedPhotos, folderAssets(root)));
    if (types & static_cast<std::uint32_t>(AssetsGroupType::Album)) {
        std::vector<fs::path> albums;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root, ec))
            if (entry.is_directory(ec))
                albums.push_back(entry.path());
        // Directory order is unspecified, so sorting by path gives the albums a stable order.
        std::sort(albums.begin(), albums.end());
        for (const auto& album : albums)
            groups.push_back(
                fd::make<AssetsGroup>(album.filename().string(), AssetsGroupType::Album, folderAssets(album)));
    }
    dispatch::Queue::main()->async([groups = std::move(groups), block = std::move(block)] {
        if (!block)
            return;
        for (const auto& group : groups)
            block(group);
        // The null group marks the end of the list and comes even when there are no groups, so the
        // block must test for it.
        block(nullptr);
    });
}

} // namespace tov
