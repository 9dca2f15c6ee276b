// Gives the heap's free pages back to the system once a burst of work that
// freed much has ended (a closed screen, a page of older messages). The trim
// walks every arena under its lock, so it runs on a background queue, never
// on the main thread, where it would hold up a frame.
#pragma once

namespace tov::ui {

// Asks for a trim `delay` seconds from now on the program clock; asks made
// while one waits join it.
void trimHeapSoon(double delay = 0.5);

} // namespace tov::ui
