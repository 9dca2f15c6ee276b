// The general pasteboard over the security layer's named pasteboards.
#include "uikit/UIPasteboard.h"

#include "foundation/Log.h"
#include "security/Pasteboard.h"

#include <mutex>
#include <span>

namespace tov::ui {

namespace {

constexpr std::string_view kBoard = "general";
constexpr std::string_view kTextType = "public.utf8-plain-text";

class FileClipboard : public ClipboardBackend {
public:
    std::optional<std::string> text() override
    {
        auto board = sec::Pasteboard::find(kBoard);
        // The outer test catches a failed lookup, the inner one a lookup that found nothing. The
        // data below is tested the same way, so callers get no text in each case and can't tell a
        // failure from an empty board.
        if (!board || !*board)
            return std::nullopt;
        auto data = (*board)->data(kTextType);
        if (!data || !*data)
            return std::nullopt;
        return std::string((*data)->begin(), (*data)->end());
    }

    void setText(std::string_view text) override
    {
        // Failures on the way are only logged; the caller gets no sign that the text was not
        // stored.
        auto board = sec::Pasteboard::create(kBoard);
        if (!board) {
            fd::logWarning("pasteboard: %s", board.error().description().c_str());
            return;
        }
        (void)board->setPersistence(sec::Persistence::Persistent);
        // A view of the caller's characters as bytes, without a copy, so it is valid only as long
        // as text is.
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (auto stored = board->setData(bytes, kTextType); !stored)
            fd::logWarning("pasteboard: %s", stored.error().description().c_str());
    }
};

// Returns the slot itself by reference, so that setBackend can replace what it holds. The file
// backend is made on first use.
std::shared_ptr<ClipboardBackend>& backend()
{
    static std::shared_ptr<ClipboardBackend> b = std::make_shared<FileClipboard>();
    return b;
}

} // namespace

UIPasteboard& UIPasteboard::generalPasteboard()
{
    // The object holds no state of its own: each read and write asks backend() again, so a switch
    // takes effect at the next call.
    static UIPasteboard board;
    return board;
}

std::optional<std::string> UIPasteboard::string() const
{
    return backend()->text();
}

void UIPasteboard::setString(std::string_view text)
{
    backend()->setText(text);
}

void UIPasteboard::setBackend(std::shared_ptr<ClipboardBackend> b)
{
    // Text is not carried over from the old backend to the new one.
    backend() = b ? std::move(b) : std::make_shared<FileClipboard>();
}

} // namespace tov::ui
