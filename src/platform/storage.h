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

// Writes that belong together: while a batch lives, storage_written() only notes that the
// folder changed, and the copy out runs once, when the last batch ends; so the durable store
// takes all of them in one step (in a browser, one IndexedDB transaction) and never sees the
// folder half-changed.
class StorageBatch {
 public:
  StorageBatch();
  ~StorageBatch();
  StorageBatch(const StorageBatch&) = delete;
  StorageBatch& operator=(const StorageBatch&) = delete;
};

// The folder's contents were replaced as a whole (an imported progress): the next copy out
// makes the durable store equal to the folder, removing every file the folder no longer
// holds. (Other copies out remove only what this page deleted itself.)
void storage_replaced();

// Whether the data folder can be renamed as a whole. A browser's data folder is where its
// storage is mounted: it stays, and the files in it are moved instead.
bool storage_folder_renames();

}  // namespace ks
