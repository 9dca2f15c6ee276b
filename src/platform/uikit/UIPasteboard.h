// The general pasteboard (text). It is kept in the named pasteboard
// "general" of the security layer, shared by the user's programs; while the
// window runs, the window system's clipboard stands in for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tov::ui {

class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    virtual std::optional<std::string> text() = 0;
    virtual void setText(std::string_view text) = 0;
};

class UIPasteboard {
public:
    static UIPasteboard& generalPasteboard();

    std::optional<std::string> string() const;
    void setString(std::string_view text);

    // Null restores the pasteboard file.
    static void setBackend(std::shared_ptr<ClipboardBackend> backend);
};

} // namespace tov::ui
