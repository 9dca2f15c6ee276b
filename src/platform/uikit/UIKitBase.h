// What every header of the view layer shares: geometry and colour names,
// the main-thread check, flag-set operators and the class-name macro that
// the printed view tree and look-ups by class use.
#pragma once

#include "dispatch/Main.h" // TOV_ASSERT_MAIN() of the main-thread-only entries
#include "foundation/Object.h"
#include "graphics/Color.h"
#include "graphics/Geometry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tov::ui {

using gfx::AffineTransform;
using gfx::EdgeInsets;
using gfx::Point;
using gfx::Rect;
using gfx::Size;
using Color = gfx::Color;
template <class T> using Ref = fd::Ref<T>;
template <class T> using Weak = fd::Weak<T>;

} // namespace tov::ui

// Names a class of the view layer and its base, for printed trees and
// look-ups by class name.
#define TOV_UI_CLASS(Self, Base)                                                                                  \
public:                                                                                                          \
    std::string className() const override { return #Self; }                                                     \
    bool isKindOfClass(std::string_view name) const override { return name == #Self || Base::isKindOfClass(name); }

// Bit operators for an enum class used as a set of flags.
#define TOV_UI_FLAGS(E)                                                                                           \
    constexpr E operator|(E a, E b) { return static_cast<E>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b)); } \
    constexpr E operator&(E a, E b) { return static_cast<E>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b)); } \
    constexpr E operator~(E a) { return static_cast<E>(~static_cast<std::uint32_t>(a)); }                       \
    constexpr bool any(E a) { return static_cast<std::uint32_t>(a) != 0; }
