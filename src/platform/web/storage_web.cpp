// The data folder in the browser: a folder in memory that the page's start-up script
// (shell.js) mounted on IndexedDB (Emscripten's IDBFS) and filled from it before the game
// started. Each durable write copies the folder out; until that copy is done, storage_busy()
// holds the frame loop. Where the browser refuses storage, nothing is mounted: the folder
// stays in memory and the page says so.
#include <emscripten.h>

#include "platform/storage.h"

namespace {

// 1 while a copy is in flight; a write during a copy asks for another one after it.
EM_JS(void, ks_sync_data_folder, (), {
  if (!Module.ksDataMounted) return;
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

EM_JS(int, ks_sync_in_flight, (), { return Module.ksSyncing ? 1 : 0; });

}  // namespace

namespace ks {

void storage_written() {
  ks_sync_data_folder();
}

bool storage_busy() {
  return ks_sync_in_flight() != 0;
}

}  // namespace ks
