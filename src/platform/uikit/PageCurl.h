// Private to the view layer: how the compositor draws a layer whose page
// curl runs (CAPageCurlAnimation).
#pragma once

#include "uikit/CALayer.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace tov::ui::detail {

// Draws `page` (the layer's content, a pattern in its bounds coordinates,
// the context's user space) within `bounds`, rolled away from `edge` by
// `progress`: the part still lying flat as it is, the part lifted on a
// cylinder, shaded as it turns, the part rolled over shown from its back
// (mirrored, pale), and the cylinder's shadow on what it uncovers. Nothing
// at 1.
void drawPageCurl(cairo_t* cr, cairo_pattern_t* page, const Rect& bounds, double progress, PageCurlEdge edge);

} // namespace tov::ui::detail
