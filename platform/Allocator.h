#pragma once

// Called once at the start of the program, before any window.
//
// glibc maps a large block (a summary's cell array, tens of MB) and unmaps it
// when freed, but after the first such free it raises its threshold to that
// size, so that every later large block comes from the heap and stays
// resident after the sheet closes. Fixing the threshold keeps each summary's
// memory its own and gives it back when the sheet goes.
void FixAllocatorThresholds();
