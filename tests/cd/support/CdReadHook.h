#pragma once

#include <functional>

// Answers the library's cdio_read_sectors calls in place of libcdio, so that
// a test can make a drive that fails on large reads, or act at a given read
// on the reading thread. Linking an executable with this file is enough; its
// knobs are process-wide and reset() puts them back.
namespace CdReadHook {

// Reads of more than `sectors` sectors fail as a drive's would (I/O error);
// 0 makes every read fail.
void failReadsLargerThan(int sectors);
// Called on the reading thread before each read with its sector count,
// numbered from 1 since the last reset().
void onRead(std::function<void(int read, int sectors)> hook);
// Reads that reached libcdio since the last reset().
int readsPassed();
void reset();

} // namespace CdReadHook
