// Gives the heap's free pages back to the system once a burst of work that
// freed much has ended (a closed screen, a page of older messages). The trim
// walks every arena under its lock, so it runs on a background queue, and it
// starts only while the main loop is idle: a malloc or free of a frame that
// misses the thread's cache would wait for the whole walk.
#pragma once

#include <chrono>
#include <cstdint>

namespace tov::ui {

// Asks for a trim `delay` seconds from now on the program clock, put off
// while a frame waits, something animates or a finger is down; asks made
// while one waits join it. Main thread only.
void trimHeapSoon(double delay = 0.5);

// The trims done so far and when the last ran, for measurements.
struct HeapTrimRecord {
    std::uint64_t done = 0;
    std::chrono::steady_clock::time_point lastStart;
    std::chrono::steady_clock::time_point lastEnd;
};
HeapTrimRecord heapTrimRecord();

} // namespace tov::ui
