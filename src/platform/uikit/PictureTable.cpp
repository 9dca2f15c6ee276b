// The picture table: each name with the drawing that says what it is.
#include "uikit/PictureTable.h"

#include "foundation/Log.h"
#include "graphics/Context.h"
#include "graphics/Font.h"
#include "graphics/GlyphPicture.h"
#include "graphics/Path.h"

#include <optional>
#include <string>
#include <vector>

namespace tov::ui {

namespace {

using gfx::Color;
using gfx::Point;
using gfx::Rect;
using gfx::Size;

// Material Icons code points, by the set's own names.
namespace glyph {
// The code points lie in Unicode's Private Use Area (U+E000 to U+F8FF), so they mean these icons
// only together with the icon face: icon, plate and addCell pair them with kIconFamily. Drawn from
// another face the same string shows something else or nothing.
constexpr const char* kAdd = "\ue145";
constexpr const char* kAddCircleOutline = "\ue148";
constexpr const char* kArrowBackIos = "\ue5e0";
constexpr const char* kBackspace = "\ue14a";
constexpr const char* kCall = "\ue0b0";
constexpr const char* kCampaign = "\uef49";
constexpr const char* kCancel = "\ue5c9";
constexpr const char* kCheck = "\ue5ca";
constexpr const char* kCheckCircle = "\ue86c";
constexpr const char* kCheckCircleOutline = "\ue92d";
constexpr const char* kChevronRight = "\ue5cc";
constexpr const char* kContacts = "\ue0ba";
constexpr const char* kDelete = "\ue872";
constexpr const char* kDynamicFeed = "\uea14";
constexpr const char* kEdit = "\ue3c9";
constexpr const char* kError = "\ue000";
constexpr const char* kEventAvailable = "\ue614";
constexpr const char* kExpandMore = "\ue5cf";
constexpr const char* kFeedback = "\ue87f";
constexpr const char* kGroup = "\ue7ef";
constexpr const char* kHighlightOff = "\ue888";
constexpr const char* kImage = "\ue3f4";
constexpr const char* kKeyboard = "\ue312";
constexpr const char* kLocalHospital = "\ue548";
constexpr const char* kLock = "\ue897";
constexpr const char* kMenuBook = "\uea19";
constexpr const char* kMic = "\ue029";
constexpr const char* kMoreHoriz = "\ue5d3";
constexpr const char* kPerson = "\ue7fd";
constexpr const char* kPersonAdd = "\ue7fe";
constexpr const char* kPhoto = "\ue410";
constexpr const char* kPhotoCamera = "\ue412";
constexpr const char* kPhotoLibrary = "\ue413";
constexpr const char* kPriorityHigh = "\ue645";
constexpr const char* kRadioButtonUnchecked = "\ue836";
constexpr const char* kSaveAlt = "\ue171";
constexpr const char* kSentimentSatisfied = "\ue0ed";
constexpr const char* kTextsms = "\ue0d8";
constexpr const char* kUndo = "\ue166";
constexpr const char* kVideocam = "\ue04b";
constexpr const char* kVisibility = "\ue8f4";
constexpr const char* kVisibilityOff = "\ue8f5";
constexpr const char* kVolumeDown = "\ue04d";
constexpr const char* kVolumeMute = "\ue04e";
constexpr const char* kVolumeUp = "\ue050";
} // namespace glyph

// The drawings copy these colours when makeTable runs, so a change here reaches the entries that
// name the constant. Components run from 0 to 1; the ".0" in 155.0 / 255 keeps the division in
// floating point, where whole numbers would give 0. A call of pictureTable from another file's
// static initialiser could come before these are set.
const Color kNavWhite = Color::white();
// Used for the pressed back arrow, which has the same glyph, box and em as the unpressed one and
// so differs in opacity alone.
const Color kPressedWhite = Color::white().withAlpha(0.5);
const Color kIconGrey = Color::grey(0.45);
const Color kArrowGrey = Color::grey(0.6);
const Color kChatBlue = Color::rgb(0.16, 0.55, 0.92);
const Color kSchoolTint = Color::rgb(0, 155.0 / 255, 230.0 / 255);
const Color kTabGrey = Color::grey(154.0 / 255);
const Color kTabOrange = Color::rgb(229.0 / 255, 113.0 / 255, 30.0 / 255);
const Color kPlateGrey = Color::grey(0.86);
const Color kPickerBlue = Color::rgb(0, 122.0 / 255, 1);

// Only icon takes this; the left-hand voice bubble's speakers are the right-hand ones with
// Mirror::Yes.
enum class Mirror { No, Yes };

// A glyph drawn into the context with its ink centred in the box; false
// (and the reason logged) when its face cannot draw it.
bool glyphInBox(gfx::Context& c, const gfx::GlyphPicture& g, const Rect& box, const Color& colour)
{
    // Of the box only the centre counts: the glyph's size comes from the em in g, and nothing here
    // scales it to fit. An em may therefore exceed its box, as 32 in a 28 by 28 box for "success";
    // ink that reaches past the bitmap's edge is lost.
    auto drawn = gfx::drawGlyph(c, g, box.center(), colour);
    if (!drawn) {
        // The reason is logged here because the callers pass on only the false, which drawn turns
        // into a null image.
        fd::logError("picture table: %s", drawn.error().localizedDescription().c_str());
        return false;
    }
    return true;
}

// The common end of the drawings: it opens a transparent bitmap, lets draw paint in points,
// whatever the scale, and takes the image. draw must return a bool, false when the picture could
// not be completed.
template <class Draw> fd::Ref<gfx::Image> drawn(Size size, double scale, Draw&& draw)
{
    gfx::BitmapContext c(size, gfx::Opacity::Transparent, scale);
    // A failure drops the whole picture, including what was already painted: a plate whose glyph
    // fails gives null, not a bare coloured square.
    if (!draw(c))
        return nullptr;
    return c.makeImage();
}

// An icon alone, in a box of the size.
NamedImages::Drawing icon(const char* character, Size size, double em, Color colour, Mirror mirror = Mirror::No)
{
    // The closure is kept in the table long after icon has returned, so it captures by value. For
    // the character that copies the pointer only: pass a string literal, not the buffer of a
    // temporary string. The inner lambda may capture by reference, since drawn runs it before
    // returning.
    return [=](double scale) {
        fd::Ref<gfx::Image> image = drawn(size, scale, [&](gfx::Context& c) {
            return glyphInBox(c, {kIconFamily, character, em}, {{0, 0}, size}, colour);
        });
        // The glyph is drawn the usual way round and turned by the image's orientation. Null is
        // tested first, as a failed glyph leaves no image to turn; the scale passed on is the one
        // it was drawn at, so only the orientation is new.
        if (image && mirror == Mirror::Yes)
            return image->withScale(scale, gfx::ImageOrientation::UpMirrored);
        return image;
    };
}

// A white icon on a coloured plate with round corners (module and row icons, head stand-ins).
NamedImages::Drawing plate(const char* character, Size size, double em, Color ground, double radius,
                           Color colour = Color::white())
{
    // As in icon, the character must outlive the closure, which keeps just its pointer.
    return [=](double scale) {
        return drawn(size, scale, [&](gfx::Context& c) {
            // The ground goes down first and fills the whole size, then the glyph goes over it.
            // Radius 0 gives a plain square, as for the head pictures; half the side gives a disc,
            // as 13 on the 26 by 26 "AssetsPickerChecked".
            c.setFillColor(ground);
            c.fill(gfx::Path::roundedRect({{0, 0}, size}, radius));
            return glyphInBox(c, {kIconFamily, character, em}, {{0, 0}, size}, colour);
        });
    };
}

// An emoji of the colour face (the emoticons).
NamedImages::Drawing emoji(const char* character)
{
    // The character may be more than one code point: "f009" is U+2764 followed by the variation
    // selector U+FE0F, which asks for the emoji form of the heart.
    return [=](double scale) {
        return drawn({40, 40}, scale, [&](gfx::Context& c) {
            // The emoji family is asked for at each drawing, not when the table is built. An em of
            // 30 in a box of 40 leaves about 5 points free on each side.
            return glyphInBox(c, {gfx::Font::emojiFamily(), character, 30}, {{0, 0}, {40, 40}}, Color::black());
        });
    };
}

// The table fills this by position, so the order of the fields matters: the input bars pass
// std::nullopt for the border in order to reach topLine. A new field belongs at the end, with a
// default.
struct Box {
    Size size;
    Color fill;
    double radius = 0;
    // Without a border the fill reaches the picture's edges; with one, box draws both half a point
    // further in.
    std::optional<Color> border = std::nullopt;
    // A hairline along the top edge (the input bars).
    std::optional<Color> topLine = std::nullopt;
};

// Bars, buttons and backgrounds: a filled shape.
NamedImages::Drawing box(Box b)
{
    // The closure holds its own copy of b, so the Box built in the table entry may go.
    return [=](double scale) {
        return drawn(b.size, scale, [&](gfx::Context& c) {
            // A stroke lies half on each side of its path. For the 12 by 12 list background the
            // path runs from 0.5 to 11.5, so the 1 point border covers 0 to 1 and 11 to 12; on the
            // bare edge its outer half would be cut off.
            const Rect inset =
                b.border ? Rect{{0.5, 0.5}, {b.size.width - 1, b.size.height - 1}} : Rect{{0, 0}, b.size};
            c.setFillColor(b.fill);
            // Fill and border share one outline, so no gap opens between them. The border is
            // stroked second, since the fill would otherwise cover its inner half.
            c.fill(gfx::Path::roundedRect(inset, b.radius));
            if (b.border) {
                c.setStrokeColor(*b.border);
                c.setLineWidth(1);
                c.stroke(gfx::Path::roundedRect(inset, b.radius));
            }
            // Painted last, so that the fill does not hide it. It is a plain rectangle over the
            // full width and ignores the radius; the entries that use it have radius 0. Half a
            // point is one pixel at scale 2.
            if (b.topLine) {
                c.setFillColor(*b.topLine);
                c.fillRect({{0, 0}, {b.size.width, 0.5}});
            }
            // No glyph is involved, so there is no failure to report to drawn.
            return true;
        });
    };
}

// The add cell of the photo grids: a "+" on a light square with a border.
NamedImages::Drawing addCell()
{
    // Nothing is captured: size, colours and glyph are all fixed here.
    return [](double scale) {
        const Size size{68, 68};
        return drawn(size, scale, [&](gfx::Context& c) {
            // The half point inset keeps the 1 point border inside the bitmap, as in box: the path
            // runs from 0.5 to 67.5 of 68.
            const Rect inset{{0.5, 0.5}, {67, 67}};
            c.setFillColor(Color::grey(0.95));
            c.fill(gfx::Path::roundedRect(inset, 4));
            c.setStrokeColor(Color::grey(0.78));
            c.setLineWidth(1);
            c.stroke(gfx::Path::roundedRect(inset, 4));
            // The glyph comes last, over the square, and its result decides whether there is a
            // picture at all.
            return glyphInBox(c, {kIconFamily, glyph::kAdd, 48}, {{0, 0}, size}, Color::grey(0.55));
        });
    };
}

// The record overlay's level: one to eight white bars, growing upwards.
NamedImages::Drawing recordLevel(int level)
{
    // Captures only the level; 0 would give an empty, transparent picture. The 60 by 90 size is
    // that of "RecordMicrophone".
    return [=](double scale) {
        return drawn({60, 90}, scale, [&](gfx::Context& c) {
            c.setFillColor(Color::white());
            // Bar 0 is the lowest, at y 80 and 8 wide. Each further bar sits 9 points higher,
            // which leaves a gap of 4 above a height of 5, and is 3 wider. At level 8 the last bar
            // has i = 7: y = 80 - 63 = 17 and width 8 + 21 = 29. A tenth bar would start at y =
            // -1, outside the picture.
            for (int i = 0; i < level; ++i)
                c.fill(gfx::Path::roundedRect({{4, 80.0 - i * 9}, {8.0 + i * 3, 5}}, 2));
            return true;
        });
    };
}

// The crop rectangle's frame: a thin white line with heavier corners, inset
// 2 points so that it sits on the rectangle's edge.
fd::Ref<gfx::Image> cropBorder(double scale)
{
    // This function has the signature of a Drawing itself, so the table names it without calling
    // it, unlike the helpers that return a closure.
    return drawn({50, 50}, scale, [](gfx::Context& c) {
        c.setStrokeColor(Color::grey(1, 0.9));
        c.setLineWidth(1);
        // With width 1 the line covers 2 to 3 points from each edge, and so runs through the
        // middle of the 4 point thick corner ticks.
        c.strokeRect({{2.5, 2.5}, {45, 45}});
        c.setFillColor(Color::white());
        // Two bars make each corner's L, 20 points long and 4 thick, leaving 10 points of thin
        // line between the corners of a side. The bars overlap in a 4 by 4 square, which does not
        // show because the white is opaque; a translucent colour would come out denser there.
        const Rect ticks[] = {
            {{0, 0}, {20, 4}},  {{0, 0}, {4, 20}},  {{30, 0}, {20, 4}},  {{46, 0}, {4, 20}},
            {{0, 46}, {20, 4}}, {{0, 30}, {4, 20}}, {{30, 46}, {20, 4}}, {{46, 30}, {4, 20}},
        };
        for (const Rect& tick : ticks)
            c.fillRect(tick);
        return true;
    });
}

// The block alert's card and buttons: a vertical gradient in a rounded rim.
struct Gradient {
    // The picture's full size; the outline lies inside it by the inset on each side.
    Size size;
    // Keep this at least half of rimWidth, or the rim is cut at the picture's edge. The alert
    // window's 3 with a rim of 2 leaves 2 points clear outside the rim; the buttons' 1 with a rim
    // of 1 leaves half a point.
    double inset;
    double radius;
    // Positions run from 0 at the picture's top to 1 at its bottom, measured over the full height
    // and not over the inset body.
    std::vector<gfx::GradientStop> stops;
    Color rim;
    double rimWidth;
};

NamedImages::Drawing gradient(Gradient g)
{
    // g is moved into the closure, which then owns the stops for as long as the table holds it.
    return [g = std::move(g)](double scale) {
        return drawn(g.size, scale, [&](gfx::Context& c) {
            // For the alert window, 284 by 140 with inset 3, the body starts at (3, 3) and
            // measures 278 by 134.
            const Rect body{g.inset, g.inset, g.size.width - 2 * g.inset, g.size.height - 2 * g.inset};
            const auto outline = gfx::Path::roundedRect(body, g.radius);
            // The clip gives the gradient its round corners and must be gone before the rim is
            // stroked: under it only the inner half of the rim would show.
            c.save();
            c.clipToPath(outline);
            // The run spans the picture's height, so the alert window's stop at 0.27 falls at 0.27
            // * 140 = 37.8 points from the top.
            c.drawLinearGradient(g.stops, {0, 0}, {0, g.size.height});
            c.restore();
            c.setStrokeColor(g.rim);
            c.setLineWidth(g.rimWidth);
            c.stroke(outline);
            return true;
        });
    };
}

// The three alert buttons differ only in these two colours; shape and rim are shared.
NamedImages::Drawing alertButton(Color top, Color bottom)
{
    // The body is 27 by 42 points, and corners of radius 6 leave 27 - 12 = 15 points of straight
    // edge along the top and bottom.
    return gradient({{29, 44}, 1, 6, {{0, top}, {1, bottom}}, Color::rgb(0, 0, 0, 0.6), 1});
}

// Nothing is drawn here: an entry holds a name and a closure, and pixels are made when its draw is
// called with a scale. The names are string views, so they must be literals or live as long as the
// table. Duplicate names are not checked for. An "@2x" in a name is part of the name alone: sizes
// stay in points and the scale comes from the caller.
std::vector<PictureEntry> makeTable()
{
    using namespace glyph;
    const Size nav{24, 24};
    const Size head{40, 40};
    // The two states of a tab or chat icon share box and em, as "tabbar_icon1" and
    // "tabbar_icon1_on", so that swapping them changes the colour but not the place. Change such
    // entries together.
    return {
        // Navigation bars.
        {"nv_left", icon(kArrowBackIos, {13, 22}, 20, kNavWhite)},
        {"navBack", icon(kArrowBackIos, nav, 22, kNavWhite)},
        {"返回", icon(kArrowBackIos, nav, 22, kNavWhite)},
        {"返回按下", icon(kArrowBackIos, nav, 22, kPressedWhite)},
        {"查看反馈信息", icon(kFeedback, nav, 24, kNavWhite)},
        {"发表说说", icon(kEdit, nav, 24, kNavWhite)},
        {"删除", icon(kDelete, nav, 24, kNavWhite)},
        {"按电话", icon(kCall, nav, 24, kNavWhite)},
        {"成长记", icon(kPerson, {30, 30}, 26, kNavWhite)},
        // The tab bar.
        {"tabbar_icon1", icon(kTextsms, {25, 25}, 25, kTabGrey)},
        {"tabbar_icon1_on", icon(kTextsms, {25, 25}, 25, kTabOrange)},
        {"tabbar_icon2", icon(kContacts, {25, 25}, 25, kTabGrey)},
        {"tabbar_icon2_on", icon(kContacts, {25, 25}, 25, kTabOrange)},
        {"tabbar_icon3", icon(kDynamicFeed, {25, 25}, 25, kTabGrey)},
        {"tabbar_icon3_on", icon(kDynamicFeed, {25, 25}, 25, kTabOrange)},
        {"tabbar_icon4", icon(kMoreHoriz, {25, 25}, 25, kTabGrey)},
        {"tabbar_icon4_on", icon(kMoreHoriz, {25, 25}, 25, kTabOrange)},
        {"tabbar_mask", box({{64, 49}, Color::rgb(253.0 / 255, 241.0 / 255, 232.0 / 255)})},
        // Rows and their marks.
        {"右箭头", icon(kChevronRight, {10, 17}, 22, kArrowGrey)},
        {"箭头", icon(kChevronRight, {10, 17}, 22, kArrowGrey)},
        {"又箭头下", icon(kExpandMore, {17, 10}, 22, kArrowGrey)},
        {"打勾", icon(kRadioButtonUnchecked, {22, 22}, 24, Color::grey(0.7))},
        {"打勾按下", icon(kCheckCircle, {22, 22}, 24, kSchoolTint)},
        {"account.eye.open", icon(kVisibility, nav, 20, Color::grey(0.55))},
        {"account.eye.shut", icon(kVisibilityOff, nav, 20, Color::grey(0.55))},
        {"列表背景", box({{12, 12}, Color::white(), 3.5, Color::grey(0.82)})},
        // The default head picture (the class row shows it too) and the list's picture stand-ins.
        {"班级", plate(kPerson, head, 34, kPlateGrey, 0)},
        {"img_list2", plate(kPerson, head, 34, kPlateGrey, 0)},
        {"TopViewRight", plate(kImage, {90, 100}, 48, kPlateGrey, 0)},
        {"group", plate(kGroup, head, 30, Color::rgb(0.3, 0.7, 0.35), 6)},
        {"新的好友", plate(kPersonAdd, head, 30, Color::rgb(0.95, 0.55, 0.2), 6)},
        {"添加图片", addCell()},
        // The messages tab's modules.
        {"b1", plate(kCampaign, {44, 44}, 28, Color::rgb(0.95, 0.55, 0.2), 9)},
        {"b2", plate(kEventAvailable, {44, 44}, 28, Color::rgb(0.3, 0.7, 0.35), 9)},
        {"b3", plate(kPhotoLibrary, {44, 44}, 28, Color::rgb(0.85, 0.35, 0.55), 9)},
        {"b4", plate(kMenuBook, {44, 44}, 28, Color::rgb(0.25, 0.5, 0.9), 9)},
        {"b5", plate(kLocalHospital, {44, 44}, 28, Color::rgb(0.2, 0.7, 0.75), 9)},
        // HUD and overlay symbols.
        {"Checkmark", icon(kCheck, {37, 37}, 40, Color::white())},
        {"success", icon(kCheckCircleOutline, {28, 28}, 32, Color::white())},
        {"error", icon(kHighlightOff, {28, 28}, 32, Color::white())},
        {"UITextFieldClearButton", icon(kCancel, {19, 19}, 22, Color::grey(0.7))},
        // The photo browser's toolbar and the asset picker.
        {"PhotoBrowser.bundle/save_icon", icon(kSaveAlt, {44, 44}, 28, Color::white())},
        {"photo-gallery-trashcan", icon(kDelete, {44, 44}, 28, Color::white())},
        {"AssetsPickerChecked", plate(kCheck, {26, 26}, 20, kPickerBlue, 13)},
        {"AssetsPickerChecked~iOS6", plate(kCheck, {26, 26}, 20, kPickerBlue, 13)},
        {"AssetsPickerVideo", icon(kVideocam, {15, 8}, 12, Color::white())},
        {"AssetsPickerLocked", icon(kLock, {48, 60}, 56, Color::rgb(129.0 / 255, 136.0 / 255, 148.0 / 255))},
        {"PhotoCropEditor.bundle/PhotoCropEditorBorder", cropBorder},
        // The block alert.
        {"alert-window", gradient({{284, 140},
                                   3,
                                   10,
                                   {{0, Color::rgb(0.22, 0.3, 0.5, 0.95)},
                                    {0.27, Color::rgb(0.06, 0.12, 0.3, 0.95)},
                                    {1, Color::rgb(0.04, 0.08, 0.22, 0.95)}},
                                   Color::rgb(1, 1, 1, 0.85),
                                   2})},
        {"alert-gray-button", alertButton(Color::rgb(0.62, 0.65, 0.72), Color::rgb(0.32, 0.35, 0.42))},
        {"alert-black-button", alertButton(Color::rgb(0.3, 0.3, 0.32), Color::rgb(0.05, 0.05, 0.06))},
        {"alert-red-button", alertButton(Color::rgb(0.9, 0.3, 0.28), Color::rgb(0.6, 0.06, 0.05))},
        // The chat: press-to-talk, the record overlay, bubbles, the input bar and its panel.
        {"down_say_back", box({{196, 30}, Color::grey(0.97), 5, Color::grey(0.7)})},
        {"down_say_back_press", box({{196, 30}, Color::grey(0.8), 5})},
        {"down_say", icon(kMic, {19, 14}, 16, kIconGrey)},
        {"down_say_press", icon(kMic, {19, 14}, 16, kChatBlue)},
        {"semitrans_bg", box({{160, 160}, Color::grey(0, 0.6), 10})},
        {"RecordMicrophone", icon(kMic, {60, 90}, 80, Color::white())},
        {"rcd_cancel_icon", icon(kUndo, {120, 90}, 64, Color::white())},
        {"rcd_cancel_bg.9", box({{140, 25}, Color::rgb(0.75, 0.15, 0.15), 4})},
        {"RecordTooShort@2x", icon(kPriorityHigh, {140, 140}, 96, Color::white())},
        {"chat_send_failed", icon(kError, {20, 20}, 22, Color::rgb(0.9, 0.2, 0.2))},
        // A flat fill its view stretches: a picture of the panel's size held 2 MB with its surface.
        {"facesBack", box({{2, 2}, Color::grey(0.95)})},
        {"backFace", icon(kBackspace, {44, 44}, 28, kIconGrey)},
        {"backFaceSelect", icon(kBackspace, {44, 44}, 28, kChatBlue)},
        {"InputBarBackground_ios7@2x", box({{320, 37}, Color::grey(0.97), 0, std::nullopt, Color::grey(0.8)})},
        {"InputBarBackground@2x", box({{320, 44}, Color::grey(0.97), 0, std::nullopt, Color::grey(0.8)})},
        {"chat_input_bar", box({{320, 44}, Color::grey(0.97), 0, std::nullopt, Color::grey(0.8)})},
        {"EmoticonSendButton_ios7@2x", box({{70, 37}, Color::grey(0.88)})},
        {"EmoticonSendButton_ios_sel@2x", box({{70, 37}, kChatBlue})},
        {"chat_btn_face", icon(kSentimentSatisfied, {34, 34}, 30, kIconGrey)},
        {"chat_btn_voice", icon(kMic, {34, 34}, 30, kIconGrey)},
        {"chat_btn_keyboard", icon(kKeyboard, {34, 34}, 30, kIconGrey)},
        {"chat_btn_add", icon(kAddCircleOutline, {34, 34}, 30, kIconGrey)},
        {"chat_panel_camera", plate(kPhotoCamera, {36, 36}, 26, Color::white(), 6, kIconGrey)},
        {"chat_panel_picture", plate(kPhoto, {36, 36}, 26, Color::white(), 6, kIconGrey)},
        // The emoticons: the keys of the emoticon map.
        {"f000", emoji("\U0001F642")},
        {"f001", emoji("\U0001F604")},
        {"f002", emoji("\U0001F61E")},
        {"f003", emoji("\U0001F620")},
        {"f004", emoji("\U0001F62E")},
        {"f005", emoji("\U0001F609")},
        {"f006", emoji("\U0001F60A")},
        {"f007", emoji("\U0001F622")},
        {"f008", emoji("\U0001F634")},
        {"f009", emoji("\u2764\ufe0f")},
        {"f010", emoji("\U0001F44D")},
        {"f011", emoji("\U0001F44B")},
        // The voice bubble's speaker, one to three waves, facing the bubble's side.
        {"VoicePlayingRight001", icon(kVolumeMute, {20, 20}, 22, kIconGrey)},
        {"VoicePlayingRight002", icon(kVolumeDown, {20, 20}, 22, kIconGrey)},
        {"VoicePlayingRight003", icon(kVolumeUp, {20, 20}, 22, kIconGrey)},
        {"VoicePlayingLeft001", icon(kVolumeMute, {20, 20}, 22, kIconGrey, Mirror::Yes)},
        {"VoicePlayingLeft002", icon(kVolumeDown, {20, 20}, 22, kIconGrey, Mirror::Yes)},
        {"VoicePlayingLeft003", icon(kVolumeUp, {20, 20}, 22, kIconGrey, Mirror::Yes)},
        // The record overlay's level.
        {"RecordLevel001", recordLevel(1)},
        {"RecordLevel002", recordLevel(2)},
        {"RecordLevel003", recordLevel(3)},
        {"RecordLevel004", recordLevel(4)},
        {"RecordLevel005", recordLevel(5)},
        {"RecordLevel006", recordLevel(6)},
        {"RecordLevel007", recordLevel(7)},
        {"RecordLevel008", recordLevel(8)},
    };
}

} // namespace

// The span points into the one static table, so a caller may keep it, and the entries' addresses,
// while the program runs.
std::span<const PictureEntry> pictureTable()
{
    // Built on the first call and once only; the language makes other threads that arrive
    // meanwhile wait for it. Being const, the vector never reallocates under a span already handed
    // out.
    static const std::vector<PictureEntry> table = makeTable();
    return table;
}

} // namespace tov::ui
