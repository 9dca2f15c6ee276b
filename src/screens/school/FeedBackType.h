// The answer kinds of an announcement, as its P_FeedBackType carries them.
#pragma once

#include "foundation/Value.h"

namespace tov {

enum class FeedBackType : int { None = 1, Bool = 2, Vote = 3, Text = 4 };

// Any code other than 2, 3 and 4 (a missing one too) is None; a number
// sent as text counts as that number.
inline FeedBackType feedBackTypeOf(const fd::Value& code)
{
    const int value = code.intValue();
    if (value == 2 || value == 3 || value == 4)
        return static_cast<FeedBackType>(value);
    return FeedBackType::None;
}

} // namespace tov
