// The data folder in the browser: a folder in memory that the page's start-up script
// (shell.js) mounted on IndexedDB (Emscripten's IDBFS) and filled from it before the game
// started. Each durable write copies the folder out; until that copy is done, storage_busy()
// holds the frame loop. Where the browser refuses storage, nothing is mounted: the folder
// stays in memory and the page says so. A batch (Module.ksBatch, a depth) holds the copy out
// until it ends; after a replace (Module.ksMirrorAll) the page's copy out removes from
// IndexedDB every file the folder lacks.
#include <emscripten.h>

#include "platform/storage.h"

namespace {

// 1 while a copy is in flight; a write during a copy asks for another one after it.
EM_JS(void, ks_sync_data_folder, (), {
  if (!Module.ksDataMounted) return;
  if (Module.ksBatch > 0) {
    Module.ksBatchWrote = true;
    return;
  }
  if (Module.ksSyncing) {
    Module.ksSyncAgain = true;
    return;
  }
  Module.ksSyncing = true;
  const done = function(err) {
    if (err) {
      Module.ksStorageRefused("saving to browser storage failed: " + err);
    }
    Module.ksSavedCount = (Module.ksSavedCount || 0) + 1;
    if (Module.ksSyncAgain) {
      Module.ksSyncAgain = false;
      FS.syncfs(false, done);
      return;
    }
    Module.ksSyncing = false;
  };
  FS.syncfs(false, done);
});

EM_JS(void, ks_batch_begin, (), { Module.ksBatch = (Module.ksBatch || 0) + 1; });

// 1 when the batch that ended was the last one and the folder changed meanwhile.
EM_JS(int, ks_batch_end, (), {
  Module.ksBatch = Math.max(0, (Module.ksBatch || 0) - 1);
  if (Module.ksBatch > 0 || !Module.ksBatchWrote) return 0;
  Module.ksBatchWrote = false;
  return 1;
});

EM_JS(void, ks_mirror_all, (), { Module.ksMirrorAll = true; });

EM_JS(int, ks_sync_in_flight, (), { return Module.ksSyncing ? 1 : 0; });

}  // namespace

namespace ks {

void storage_written() {
  ks_sync_data_folder();
}

bool storage_busy() {
  return ks_sync_in_flight() != 0;
}

StorageBatch::StorageBatch() {
  ks_batch_begin();
}

StorageBatch::~StorageBatch() {
  if (ks_batch_end() != 0) ks_sync_data_folder();
}

void storage_replaced() {
  ks_mirror_all();
  ks_sync_data_folder();
}

bool storage_folder_renames() {
  return false;
}

}  // namespace ks
