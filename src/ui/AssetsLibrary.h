// The photo library the multi-photo picker reads: the image picker's library
// folder, whose own pictures are the saved-photos album and whose
// sub-folders are albums named after them. Assets are listed oldest first;
// thumbnails (78 x 78 points, the middle square of the picture) are decoded
// once and kept in a shared cache that empties on a memory warning.
//
// The folder holds pictures only, so the library lists no videos (an asset
// made in code may still be one). Whether the user lets the program read the
// library is a device setting (setAccessAllowed); refused, every group
// enumeration fails. Main thread only.
#pragma once

#include "foundation/Error.h"
#include "uikit/UIKitBase.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace tov::gfx {
class Image;
}

namespace tov {

enum class AssetType { Photo, Video };

class Asset : public fd::Object {
public:
    Asset(std::filesystem::path file, AssetType type, double duration = 0);

    const std::filesystem::path& file() const { return file_; }
    AssetType type() const { return type_; }
    // Seconds, for videos.
    double duration() const { return duration_; }
    // 78 x 78 points at scale 2; null when the file does not decode.
    ui::Ref<gfx::Image> thumbnail() const;
    // The picture no larger than the screen (640 x 1136 pixels), at scale 2.
    ui::Ref<gfx::Image> fullScreenImage() const;

    std::string className() const override { return "Asset"; }

private:
    std::filesystem::path file_;
    AssetType type_;
    double duration_;
};

class AssetsFilter {
public:
    static AssetsFilter allAssets() { return AssetsFilter(Kind::All); }
    static AssetsFilter allPhotos() { return AssetsFilter(Kind::Photos); }
    static AssetsFilter allVideos() { return AssetsFilter(Kind::Videos); }
    bool accepts(const Asset& asset) const;
    bool operator==(const AssetsFilter&) const = default;

private:
    enum class Kind { All, Photos, Videos };
    explicit AssetsFilter(Kind kind) : kind_(kind) {}
    Kind kind_;
};

// Group types, as a mask.
enum class AssetsGroupType : std::uint32_t {
    Library = 1,
    Album = 2,
    Event = 4,
    Faces = 8,
    SavedPhotos = 16,
    PhotoStream = 32,
};

class AssetsGroup : public fd::Object {
public:
    AssetsGroup(std::string name, AssetsGroupType type, std::vector<ui::Ref<Asset>> assets);

    const std::string& name() const { return name_; }
    AssetsGroupType type() const { return type_; }
    void setAssetsFilter(const AssetsFilter& filter) { filter_ = filter; }
    // After the filter.
    int numberOfAssets() const;
    // The thumbnail of the newest asset (after the filter); null when there is none.
    ui::Ref<gfx::Image> posterImage() const;
    // In order, oldest first, after the filter; `stop` ends the enumeration early.
    void enumerateAssets(const std::function<void(const ui::Ref<Asset>& asset, int index, bool& stop)>& block) const;

    std::string className() const override { return "AssetsGroup"; }

private:
    std::vector<ui::Ref<Asset>> filtered() const;

    std::string name_;
    AssetsGroupType type_;
    std::vector<ui::Ref<Asset>> assets_;
    AssetsFilter filter_ = AssetsFilter::allAssets();
};

inline constexpr const char* kAssetsLibraryErrorDomain = "AssetsLibraryErrorDomain";
inline constexpr int kAssetsLibraryAccessUserDeniedError = -3311;
// The name of the saved-photos album (the library folder's own pictures).
inline constexpr const char* kSavedPhotosAlbumName = "相机胶卷";

class AssetsLibrary : public fd::Object {
public:
    using GroupBlock = std::function<void(const ui::Ref<AssetsGroup>& group)>;
    using FailureBlock = std::function<void(const fd::Error& error)>;

    // Over the image picker's library folder, as the setting names it when
    // the library is read (the device's library, however long this lives).
    AssetsLibrary();
    explicit AssetsLibrary(std::filesystem::path folder);

    // The device's privacy setting for the photo library (allowed by default).
    static bool isAccessAllowed();
    static void setAccessAllowed(bool allowed);
    // How many thumbnails have been decoded so far (tests and the benchmark).
    static std::uint64_t thumbnailDecodeCount();

    // On a later turn of the main queue: `block` once per group whose type is
    // in `types` (the saved-photos album, then the albums by name), then once
    // with null; or `failure` alone when access is refused.
    void enumerateGroupsWithTypes(std::uint32_t types, GroupBlock block, FailureBlock failure) const;

    std::string className() const override { return "AssetsLibrary"; }

private:
    std::filesystem::path folder() const;

    // None: the image picker's library folder.
    std::optional<std::filesystem::path> folder_;
};

} // namespace tov
