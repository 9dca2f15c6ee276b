// The chat's pictures drawn in code.
#include "screens/chat/ChatImages.h"

#include "graphics/Context.h"
#include "graphics/Path.h"
#include "uikit/NamedImages.h"

#include <cmath>
#include <numbers>
#include <string>

namespace tov {
namespace {

using gfx::Color;
using gfx::Point;
using gfx::Rect;
using gfx::Size;

// Draws the chat's icons, backgrounds and recording pictures with path calls instead of loading
// files, and enters them by name in ui::NamedImages. Each entry is a function that takes a scale
// and returns an image, built on chatImagesDraw and a few shared shape helpers. ChatImages::named
// registers the whole set on first use and then looks the name up; code that asks ui::NamedImages
// directly finds these drawings only after registerAll has run. Coordinates are in points with y
// growing downwards, and the two colours here are the normal and the highlighted state.
const Color kChatImagesGrey = Color::grey(0.45);
const Color kChatImagesBlue = Color::rgb(0.16, 0.55, 0.92);

// Sizes are in points and the scale goes to the context, so the drawing code is the same at each
// resolution. The callback runs before this returns, which is why callers can capture by
// reference. Parts left undrawn stay transparent.
template <class Draw> fd::Ref<gfx::Image> chatImagesDraw(Size size, double scale, Draw draw)
{
    gfx::BitmapContext context(size, gfx::Opacity::Transparent, scale);
    draw(context);
    return context.makeImage();
}

// Leaves its colour set as the context's fill colour, so a caller that goes on filling in another
// colour has to set that again.
void chatImagesRounded(gfx::Context& c, const Rect& r, double radius, const Color& fill)
{
    c.setFillColor(fill);
    c.fill(gfx::Path::roundedRect(r, radius));
}

// A microphone: a capsule on a stand, in the box.
void chatImagesMicrophone(gfx::Context& c, const Rect& box, const Color& colour)
{
    // The proportions follow the box. For the 40 by 70 box at (10, 10), the capsule is 16 wide and
    // 38.5 high and runs from x 22 to 38; the radius of half its width, 8, makes the ends fully
    // round.
    const double w = box.size.width * 0.4;
    const double h = box.size.height * 0.55;
    const Rect capsule{{box.midX() - w / 2, box.minY()}, {w, h}};
    chatImagesRounded(c, capsule, w / 2, colour);
    c.setStrokeColor(colour);
    // The floor of 1 matters for small icons: a box 9 wide would give a line of 0.54, while one 40
    // wide gives 2.4.
    c.setLineWidth(std::max(1.0, box.size.width * 0.06));
    c.beginPath();
    // The cradle is a half circle, wider than the capsule and open at the top. In the same box its
    // centre is at y 33.1 and its radius is 14.4.
    c.addArc({box.midX(), box.minY() + h * 0.6}, w * 0.9, 0, std::numbers::pi, gfx::ArcDirection::Clockwise);
    c.strokePath();
    c.beginPath();
    // The stem begins at the arc's lowest point, its centre plus its radius: 33.1 plus 14.4 is
    // 47.5. It ends at 80, the bottom of the box, where the foot crosses it. A changed arc has to
    // be changed here too, or a gap opens.
    c.moveTo({box.midX(), box.minY() + h * 0.6 + w * 0.9});
    c.addLineTo({box.midX(), box.maxY()});
    c.moveTo({box.midX() - w * 0.6, box.maxY()});
    c.addLineTo({box.midX() + w * 0.6, box.maxY()});
    c.strokePath();
}

// A speaker with `waves` arcs, facing right or left.
fd::Ref<gfx::Image> chatImagesSpeaker(bool right, int waves, double scale)
{
    return chatImagesDraw({20, 20}, scale, [&](gfx::Context& c) {
        // Mirrors the canvas for the left-facing speaker, so that one set of coordinates serves
        // both. The shift by the full width of 20 comes first; together the two steps turn x into
        // 20 - x, so the point at 2 lands at 18 and stays inside the picture.
        if (!right) {
            c.translate(20, 0);
            c.scaleBy(-1, 1);
        }
        c.setFillColor(kChatImagesGrey);
        c.beginPath();
        c.moveTo({2, 7});
        c.addLineTo({6, 7});
        c.addLineTo({10, 3});
        c.addLineTo({10, 17});
        c.addLineTo({6, 13});
        c.addLineTo({2, 13});
        c.closePath();
        c.fillPath();
        c.setStrokeColor(kChatImagesGrey);
        c.setLineWidth(1.5);
        // The radii grow to 3.5, 6 and 8.5. The third arc reaches x 18.5 and, with half the line
        // width, 19.25, which just fits the 20-point canvas; a fourth, with radius 11, would be
        // cut off.
        for (int i = 1; i <= waves; ++i) {
            c.beginPath();
            c.addArc({10, 10}, 2.5 * i + 1, -0.8, 0.8, gfx::ArcDirection::Clockwise);
            c.strokePath();
        }
    });
}

fd::Ref<gfx::Image> chatImagesLevel(int level, double scale)
{
    return chatImagesDraw({60, 90}, scale, [&](gfx::Context& c) {
        // Stacks bars upwards, each 9 above the last and 3 wider. Level 1 is a single bar at y 80
        // with width 8; at level 8 the top bar is at y 17 with width 29. Bars are 5 high, which
        // leaves gaps of 4.
        for (int i = 0; i < level; ++i) {
            const double y = 80 - i * 9;
            const double w = 8 + i * 3;
            chatImagesRounded(c, Rect{{4, y}, {w, 5}}, 2, Color::white());
        }
    });
}

// A module icon: a coloured rounded square with a white mark.
fd::Ref<gfx::Image> chatImagesModule(const Color& colour, int mark, double scale)
{
    return chatImagesDraw({44, 44}, scale, [&](gfx::Context& c) {
        chatImagesRounded(c, Rect{{0, 0}, {44, 44}}, 9, colour);
        // Set after the background, because chatImagesRounded has just left the module colour as
        // the fill.
        c.setFillColor(Color::white());
        c.setStrokeColor(Color::white());
        c.setLineWidth(2.5);
        // Marks 1 to 4 have their own drawing, and other values get the cross, which is how the 5
        // passed for "b5" ends up there.
        switch (mark) {
        case 1: // a notice sheet
            c.fillRect(Rect{{12, 10}, {20, 24}});
            // Back to the module colour, so the three text lines at y 15, 21 and 27 look cut out
            // of the white sheet.
            c.setFillColor(colour);
            for (int i = 0; i < 3; ++i)
                c.fillRect(Rect{{15, 15 + i * 6.0}, {14, 2}});
            break;
        case 2: // a clock
            c.strokeEllipseInRect(Rect{{10, 10}, {24, 24}});
            c.beginPath();
            // Both hands are one line that bends at the dial's centre (22, 22): up to 14 for one,
            // out to (28, 25) for the other.
            c.moveTo({22, 14});
            c.addLineTo({22, 22});
            c.addLineTo({28, 25});
            c.strokePath();
            break;
        case 3: // a picture
            c.strokeRect(Rect{{9, 12}, {26, 20}});
            c.beginPath();
            c.moveTo({11, 30});
            c.addLineTo({19, 21});
            c.addLineTo({25, 27});
            c.addLineTo({29, 23});
            c.addLineTo({33, 30});
            c.closePath();
            c.fillPath();
            break;
        case 4: // a book
            c.beginPath();
            c.moveTo({22, 14});
            c.addLineTo({10, 11});
            c.addLineTo({10, 31});
            c.addLineTo({22, 34});
            c.addLineTo({34, 31});
            c.addLineTo({34, 11});
            c.closePath();
            c.strokePath();
            // The spine is a second path, drawn after the closed outline. It joins the outline's
            // two middle points, (22, 14) and (22, 34).
            c.beginPath();
            c.moveTo({22, 14});
            c.addLineTo({22, 34});
            c.strokePath();
            break;
        default: // a cross
            c.fillRect(Rect{{18, 10}, {8, 24}});
            c.fillRect(Rect{{10, 18}, {24, 8}});
            break;
        }
    });
}

// Enters the drawings under their names. Each function takes the scale as its argument, and what
// it needs beyond that is captured by value, since it is kept after this method has returned.
void chatImagesRegister()
{
    using ui::NamedImages;
    NamedImages::registerDrawing("down_say_back", [](double s) {
        return chatImagesDraw({196, 30}, s, [](gfx::Context& c) {
            chatImagesRounded(c, Rect{{0.5, 0.5}, {195, 29}}, 5, Color::grey(0.97));
            c.setStrokeColor(Color::grey(0.7));
            c.setLineWidth(1);
            c.stroke(gfx::Path::roundedRect(Rect{{0.5, 0.5}, {195, 29}}, 5));
        });
    });
    NamedImages::registerDrawing("down_say_back_press", [](double s) {
        return chatImagesDraw({196, 30}, s, [](gfx::Context& c) {
            // Uses the same inset shape as the normal state, so the button does not seem to change
            // size when pressed.
            chatImagesRounded(c, Rect{{0.5, 0.5}, {195, 29}}, 5, Color::grey(0.8));
        });
    });
    NamedImages::registerDrawing("down_say", [](double s) {
        // The box is 9 wide and starts at x 5, so its middle is 9.5, the centre of the 19-point
        // picture. The pressed variant below differs in colour alone.
        return chatImagesDraw({19, 14}, s, [](gfx::Context& c) { chatImagesMicrophone(c, Rect{{5, 0}, {9, 14}}, kChatImagesGrey); });
    });
    NamedImages::registerDrawing("down_say_press", [](double s) {
        return chatImagesDraw({19, 14}, s, [](gfx::Context& c) { chatImagesMicrophone(c, Rect{{5, 0}, {9, 14}}, kChatImagesBlue); });
    });
    NamedImages::registerDrawing("semitrans_bg", [](double s) {
        return chatImagesDraw({160, 160}, s, [](gfx::Context& c) {
            chatImagesRounded(c, Rect{{0, 0}, {160, 160}}, 10, Color::grey(0, 0.6));
        });
    });
    NamedImages::registerDrawing("RecordMicrophone", [](double s) {
        return chatImagesDraw({60, 90}, s, [](gfx::Context& c) { chatImagesMicrophone(c, Rect{{10, 10}, {40, 70}}, Color::white()); });
    });
    // Gives "RecordLevel001" to "RecordLevel008", where the number is also the count of bars. The
    // fixed "00" suits single digits: a tenth level would be named with four digits. The level is
    // captured by value because the loop variable is gone when the function runs.
    for (int level = 1; level <= 8; ++level) {
        NamedImages::registerDrawing("RecordLevel00" + std::to_string(level),
                                     [level](double s) { return chatImagesLevel(level, s); });
    }
    NamedImages::registerDrawing("rcd_cancel_icon.png", [](double s) {
        return chatImagesDraw({120, 90}, s, [](gfx::Context& c) {
            // A return arrow: the gesture undoes the recording.
            c.setStrokeColor(Color::white());
            c.setLineWidth(5);
            c.setLineCap(gfx::LineCap::Round);
            c.beginPath();
            // Sweeps 1.2 pi, or 216 degrees, starting at the left end (38, 50). The arrowhead
            // drawn next has its corner at (38, 54), close to that start.
            c.addArc({60, 50}, 22, std::numbers::pi, 2.2 * std::numbers::pi, gfx::ArcDirection::Clockwise);
            c.strokePath();
            c.beginPath();
            c.moveTo({30, 42});
            c.addLineTo({38, 54});
            c.addLineTo({48, 44});
            c.strokePath();
        });
    });
    NamedImages::registerDrawing("rcd_cancel_bg.9.png", [](double s) {
        return chatImagesDraw({140, 25}, s, [](gfx::Context& c) {
            chatImagesRounded(c, Rect{{0, 0}, {140, 25}}, 4, Color::rgb(0.75, 0.15, 0.15));
        });
    });
    NamedImages::registerDrawing("RecordTooShort@2x.png", [](double s) {
        return chatImagesDraw({140, 140}, s, [](gfx::Context& c) {
            c.setFillColor(Color::white());
            // An exclamation mark: the bar spans x 63 to 77 and the dot 62 to 78, so both are
            // centred on 70, the middle of the 140-point picture.
            c.fill(gfx::Path::roundedRect(Rect{{63, 25}, {14, 60}}, 7));
            c.fillEllipseInRect(Rect{{62, 92}, {16, 16}});
        });
    });
    // The number in the name is the count of arcs, so showing 001 to 003 in turn makes the sound
    // seem to spread. Both directions come from the same drawing, mirrored for the left.
    for (int i = 1; i <= 3; ++i) {
        NamedImages::registerDrawing("VoicePlayingRight00" + std::to_string(i),
                                     [i](double s) { return chatImagesSpeaker(true, i, s); });
        NamedImages::registerDrawing("VoicePlayingLeft00" + std::to_string(i),
                                     [i](double s) { return chatImagesSpeaker(false, i, s); });
    }
    NamedImages::registerDrawing("chat_send_failed", [](double s) {
        return chatImagesDraw({20, 20}, s, [](gfx::Context& c) {
            c.setFillColor(Color::rgb(0.9, 0.2, 0.2));
            c.fillEllipseInRect(Rect{{0, 0}, {20, 20}});
            // Switches to white for the mark; the bar and the dot are both 2 wide from x 9,
            // centred on the red disc.
            c.setFillColor(Color::white());
            c.fillRect(Rect{{9, 4}, {2, 8}});
            c.fillRect(Rect{{9, 14}, {2, 2}});
        });
    });
    NamedImages::registerDrawing("facesBack", [](double s) {
        return chatImagesDraw({320, 216}, s, [](gfx::Context& c) {
            c.setFillColor(Color::grey(0.95));
            c.fillRect(Rect{{0, 0}, {320, 216}});
        });
    });
    auto backFace = [](const Color& colour) {
        // The outer function fixes the colour and returns the drawing function. The colour is
        // copied because the returned function outlives this call, whereas the inner reference
        // capture is fine as chatImagesDraw calls it straight away. The other factories below work
        // the same way.
        return [colour](double s) {
            return chatImagesDraw({44, 44}, s, [&](gfx::Context& c) {
                // A delete key: a tag pointing left with a cross.
                c.setStrokeColor(colour);
                c.setLineWidth(1.5);
                c.setLineJoin(gfx::LineJoin::Round);
                c.beginPath();
                c.moveTo({10, 22});
                c.addLineTo({17, 14});
                c.addLineTo({34, 14});
                c.addLineTo({34, 30});
                c.addLineTo({17, 30});
                c.closePath();
                c.strokePath();
                c.beginPath();
                c.moveTo({21, 18});
                c.addLineTo({29, 26});
                c.moveTo({29, 18});
                c.addLineTo({21, 26});
                c.strokePath();
            });
        };
    };
    NamedImages::registerDrawing("backFace", backFace(kChatImagesGrey));
    NamedImages::registerDrawing("backFaceSelect", backFace(kChatImagesBlue));
    // Makes a bar background of a given size: a light fill with a half-point darker line along the
    // top. The line is drawn second, or the fill would cover it.
    auto strip = [](Size size) {
        return [size](double s) {
            return chatImagesDraw(size, s, [&](gfx::Context& c) {
                c.setFillColor(Color::grey(0.97));
                c.fillRect(Rect{{0, 0}, size});
                c.setFillColor(Color::grey(0.8));
                c.fillRect(Rect{{0, 0}, {size.width, 0.5}});
            });
        };
    };
    NamedImages::registerDrawing("InputBarBackground_ios7@2x.png", strip({320, 37}));
    // BrowseViewController looks this one up for its bottom bar, which is also 44 high.
    NamedImages::registerDrawing("InputBarBackground@2x", strip({320, 44}));
    NamedImages::registerDrawing("chat_input_bar", strip({320, 44}));
    auto sendButton = [](const Color& colour) {
        return [colour](double s) {
            return chatImagesDraw({70, 37}, s, [&](gfx::Context& c) {
                c.setFillColor(colour);
                c.fillRect(Rect{{0, 0}, {70, 37}});
            });
        };
    };
    NamedImages::registerDrawing("EmoticonSendButton_ios7@2x.png", sendButton(Color::grey(0.88)));
    NamedImages::registerDrawing("EmoticonSendButton_ios_sel@2x.png", sendButton(kChatImagesBlue));
    // The input bar's round buttons (34 x 34): face, voice, keyboard, plus.
    auto roundButton = [](int kind) {
        // The kind picks the mark inside the ring: 0, 1 and 2 have their own case and anything
        // else, such as the 3 used for "chat_btn_add", becomes the plus.
        return [kind](double s) {
            return chatImagesDraw({34, 34}, s, [&](gfx::Context& c) {
                // Both colours are set up front, because the marks below mix stroked and filled
                // parts.
                c.setStrokeColor(kChatImagesGrey);
                c.setFillColor(kChatImagesGrey);
                c.setLineWidth(1.2);
                c.strokeEllipseInRect(Rect{{3, 3}, {28, 28}});
                switch (kind) {
                case 0: // face
                    c.fillEllipseInRect(Rect{{11, 12}, {3, 4}});
                    c.fillEllipseInRect(Rect{{20, 12}, {3, 4}});
                    c.beginPath();
                    // The mouth is the lower half of a circle, shortened by 0.3 radians at each
                    // end so that it reads as a smile and not a full half circle.
                    c.addArc({17, 18}, 6, 0.3, std::numbers::pi - 0.3, gfx::ArcDirection::Clockwise);
                    c.strokePath();
                    break;
                case 1: // voice
                    chatImagesMicrophone(c, Rect{{12, 8}, {10, 18}}, kChatImagesGrey);
                    break;
                case 2: // keyboard
                    c.strokeRect(Rect{{9, 11}, {16, 12}});
                    // Three keys, 2 wide, at x 11.5, 15.5 and 19.5, with the space bar below them;
                    // all stay inside the frame, which spans 9 to 25.
                    for (int i = 0; i < 3; ++i)
                        c.fillRect(Rect{{11.5 + i * 4.0, 14}, {2, 2}});
                    c.fillRect(Rect{{12, 19}, {10, 1.5}});
                    break;
                default: // plus
                    c.fillRect(Rect{{16, 9}, {2, 16}});
                    c.fillRect(Rect{{9, 16}, {16, 2}});
                    break;
                }
            });
        };
    };
    NamedImages::registerDrawing("chat_btn_face", roundButton(0));
    NamedImages::registerDrawing("chat_btn_voice", roundButton(1));
    NamedImages::registerDrawing("chat_btn_keyboard", roundButton(2));
    NamedImages::registerDrawing("chat_btn_add", roundButton(3));
    auto panelButton = [](bool camera) {
        // The flag selects between two line drawings on the same white tile, so the panel's two
        // buttons match in size and corner radius.
        return [camera](double s) {
            return chatImagesDraw({36, 36}, s, [&](gfx::Context& c) {
                chatImagesRounded(c, Rect{{0, 0}, {36, 36}}, 6, Color::white());
                c.setStrokeColor(kChatImagesGrey);
                c.setLineWidth(1.5);
                if (camera) {
                    c.strokeRect(Rect{{7, 11}, {22, 16}});
                    c.strokeEllipseInRect(Rect{{13, 14}, {10, 10}});
                    c.fillRect(Rect{{13, 8}, {10, 3}});
                } else {
                    c.strokeRect(Rect{{7, 9}, {22, 18}});
                    c.beginPath();
                    c.moveTo({9, 25});
                    c.addLineTo({16, 17});
                    c.addLineTo({21, 22});
                    c.addLineTo({27, 25});
                    c.strokePath();
                }
            });
        };
    };
    NamedImages::registerDrawing("chat_panel_camera", panelButton(true));
    NamedImages::registerDrawing("chat_panel_picture", panelButton(false));
    // The five module icons share one tile and differ in colour and mark; the last argument before
    // the scale is the mark number used in chatImagesModule.
    NamedImages::registerDrawing("b1", [](double s) { return chatImagesModule(Color::rgb(0.95, 0.55, 0.2), 1, s); });
    NamedImages::registerDrawing("b2", [](double s) { return chatImagesModule(Color::rgb(0.3, 0.7, 0.35), 2, s); });
    NamedImages::registerDrawing("b3", [](double s) { return chatImagesModule(Color::rgb(0.85, 0.35, 0.55), 3, s); });
    NamedImages::registerDrawing("b4", [](double s) { return chatImagesModule(Color::rgb(0.25, 0.5, 0.9), 4, s); });
    NamedImages::registerDrawing("b5", [](double s) { return chatImagesModule(Color::rgb(0.2, 0.7, 0.75), 5, s); });
    NamedImages::registerDrawing("img_list2", [](double s) {
        return chatImagesDraw({44, 44}, s, [](gfx::Context& c) {
            chatImagesRounded(c, Rect{{0, 0}, {44, 44}}, 4, Color::grey(0.85));
            c.setFillColor(Color::white());
            c.fillEllipseInRect(Rect{{14, 8}, {16, 16}});
            // Reaches down to y 50 on a picture 44 high. The bottom edge cuts the ellipse off,
            // which leaves the rounded shoulders of a bust under the head.
            c.fillEllipseInRect(Rect{{8, 26}, {28, 24}});
        });
    });
    auto back = [](const Color& colour) {
        return [colour](double s) {
            return chatImagesDraw({30, 30}, s, [&](gfx::Context& c) {
                c.setStrokeColor(colour);
                c.setLineWidth(2.5);
                c.setLineCap(gfx::LineCap::Round);
                c.setLineJoin(gfx::LineJoin::Round);
                c.beginPath();
                // The tip is at (9, 15), half the height, and the arms end 8 above and 8 below it,
                // so the arrow is centred vertically.
                c.moveTo({18, 7});
                c.addLineTo({9, 15});
                c.addLineTo({18, 23});
                c.strokePath();
            });
        };
    };
    // screenImage in ScreenImages.cpp asks for this name and the next one as well. Once these are
    // registered it finds them, and its fallback to the kit's arrow is not reached.
    NamedImages::registerDrawing("返回", back(Color::white()));
    NamedImages::registerDrawing("返回按下", back(Color::grey(0.8)));
    NamedImages::registerDrawing("成长记", [](double s) {
        return chatImagesDraw({30, 30}, s, [](gfx::Context& c) {
            // A person: the friend's details.
            c.setFillColor(Color::white());
            c.fillEllipseInRect(Rect{{10, 5}, {10, 10}});
            c.fill(gfx::Path::roundedRect(Rect{{6, 17}, {18, 9}}, 4));
        });
    });
}

} // namespace

// Can be called as often as needed. A function-local static is initialised once, even when several
// threads arrive together, so the registration runs on the first call and later calls just pass
// through. The returned true exists to give the static a value.
void ChatImages::registerAll()
{
    static const bool registered = [] {
        chatImagesRegister();
        return true;
    }();
    (void)registered;
}

fd::Ref<gfx::Image> ChatImages::named(std::string_view name)
{
    // Comes before the lookup, so a caller of named() does not have to register anything first.
    // The lookup itself goes to the shared table, so names registered elsewhere are found as well.
    registerAll();
    return ui::NamedImages::named(name);
}

} // namespace tov
