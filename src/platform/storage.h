// The device's durable storage under the data folder.
//
// On a desktop the file system keeps what was written; where the data folder is a copy in
// memory of a slower store (a browser's IndexedDB), each durable write (a preference write, a
// saved file) is followed by storage_written(), which copies the folder out before the game's
// next frame runs.
#pragma once

namespace ks {

// Called after a durable write to the data folder has completed.
void storage_written();
// Whether a copy of the data folder to the durable store is still in flight (the frame loop
// waits for it).
bool storage_busy();

}  // namespace ks
