// Forced decoding: an image whose frames hold premultiplied pixels, the form
// drawing wants, made ahead of display (off the main thread) so the first
// draw does no conversion work.
#pragma once

#include "graphics/Image.h"

namespace tov::gfx {

// Every frame premultiplied, same scale, orientation and durations; frames
// already premultiplied are shared. TooLarge, before anything is allocated,
// when the frames together pass the decoded-pixel cap.
fd::ErrorOr<fd::Ref<Image>> premultipliedImage(const Image& image);

} // namespace tov::gfx
