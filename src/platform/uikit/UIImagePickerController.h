// The image picker over the library: a folder of pictures (PNG, JPEG, GIF)
// listed by name, newest first; a tap picks one and the delegate gets the
// decoded image. The emulated device has no camera, so that source is
// reported unavailable and a picker for it picks nothing (unless a test
// stands a camera in). With editing
// allowed, a picked picture opens the square crop: the user moves and zooms
// it under a square (it always fills the square) and "选取" hands the
// delegate the square cut out, the original and the media type.
//
// The library folder is a setting: setLibraryFolder, else $TOV_PICTURES,
// else ~/Pictures. Tests queue the picture the next picker returns
// (queuePickedImage): it is picked as the picker appears.
#pragma once

#include "uikit/UINavigationController.h"

#include <filesystem>

namespace tov::ui {

class UIImagePickerController;

enum class UIImagePickerControllerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

inline constexpr const char* kUTTypeImage = "public.image";

// What a pick hands over.
struct UIImagePickerMediaInfo {
    std::string mediaType = kUTTypeImage;
    Ref<gfx::Image> originalImage;
    // The square cut out; null when editing was not allowed.
    Ref<gfx::Image> editedImage;
    // The square in the original's pixels.
    Rect cropRect;
    std::filesystem::path file;
};

class UIImagePickerControllerDelegate {
public:
    virtual ~UIImagePickerControllerDelegate() = default;
    // The picture and its file.
    virtual void didFinishPickingImage(UIImagePickerController&, const Ref<gfx::Image>&, const std::filesystem::path&) {}
    // Everything of the pick; by default the edited picture (else the
    // original) goes to didFinishPickingImage.
    virtual void didFinishPickingMediaWithInfo(UIImagePickerController& picker, const UIImagePickerMediaInfo& info)
    {
        didFinishPickingImage(picker, info.editedImage ? info.editedImage : info.originalImage, info.file);
    }
    virtual void imagePickerControllerDidCancel(UIImagePickerController&) {}
};

class UIImagePickerController : public UINavigationController {
public:
    UIImagePickerController();
    ~UIImagePickerController() override;

    static bool isSourceTypeAvailable(UIImagePickerControllerSourceType type);
    static std::filesystem::path libraryFolder();
    static void setLibraryFolder(std::optional<std::filesystem::path> folder);
    // The pictures of the library, newest first.
    static std::vector<std::filesystem::path> libraryPictures();
    // The next picker that appears picks this file (tests).
    static void queuePickedImage(std::filesystem::path file);
    // A camera stand-in (tests): while set, the camera is available and each
    // camera picker takes this picture as it appears; nullopt takes it away.
    static void setTestCamera(std::optional<std::filesystem::path> shot);

    UIImagePickerControllerSourceType sourceType() const { return source_; }
    void setSourceType(UIImagePickerControllerSourceType type) { source_ = type; }
    bool allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
    UIImagePickerControllerDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(Weak<UIImagePickerControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Decodes the file and tells the delegate (with editing allowed, after
    // the square crop); a file that does not decode is logged and skipped.
    void pick(const std::filesystem::path& file);
    void cancel();
    void viewDidAppear(bool animated) override;

    TOV_OBJECT(UIImagePickerController, UINavigationController)

private:
    class List;
    class Editor;
    void finishPicking(const UIImagePickerMediaInfo& info);
    UIImagePickerControllerSourceType source_ = UIImagePickerControllerSourceType::PhotoLibrary;
    bool allowsEditing_ = false;
    Weak<UIImagePickerControllerDelegate> delegate_;
};

} // namespace tov::ui
