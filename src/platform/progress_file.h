// The player's progress as one file, to move it to another computer or keep a copy:
// `keyswarm export FILE`, `keyswarm import FILE` and the title screen's menu.
//
// The progress is the preference store's entries and the key image files of the data folder
// (files named by a key number 0..83 and a keyboard suffix: "5", "83@2"). Nothing else of the
// folder goes into the file: not the window's place, not the settings (they may hold the ad
// network's secrets), not a damaged store kept aside.
//
// The file is a POSIX tar (ustar) archive written and read by the small code here, every
// entry a plain file, in this order:
//   keyswarm-progress.json  the manifest: {"format": "keyswarm-progress", "version": 1,
//                           "entries": <store entries>, "faces": <key image files>}
//   prefs.json              the store's entries: [{"key": "0@1", "type": "int", "value": 1},
//                           {"key": "keyboard_num", "type": "string", "value": "@1"}, ...]
//   faces/<name>            one PNG per key image file, under its data-folder name
// A store's own SQLite file is never read from outside: its entries are checked one by one
// and written into a fresh store.
//
// Import checks the whole file before anything changes: the manifest first (a newer format
// version is refused), then every entry (a plain file, a known name that stays inside the
// archive, a size within its limit, a face that decodes as a PNG, store entries of the right
// shape), the end-of-archive marker (a truncated file is refused) and the counts the
// manifest gave. The new progress is built in a folder beside the data folder, with the
// data folder's other files, and then swapped with the data folder in one atomic rename
// (Linux renameat2 RENAME_EXCHANGE); the old folder stays beside it as
// <folder>.before-import-<n>. A kill at any moment leaves either the old or the new progress
// in the data folder, never a mix. In a browser the data folder is where the page's storage
// is mounted and cannot be renamed: the new progress is built in a folder inside it, the old
// progress files move into .before-import-<n> inside it and the new ones in, and the copy out
// to IndexedDB waits until all is moved, then makes IndexedDB the folder exactly, in one
// transaction (storage.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/prefs.h"

namespace ks {

inline constexpr int kProgressFileVersion = 1;
inline constexpr std::string_view kProgressManifestName = "keyswarm-progress.json";

// Bounds of what an import reads (a painted face is at most a few MB).
inline constexpr std::size_t kMaxProgressManifestBytes = std::size_t{64} << 10;
inline constexpr std::size_t kMaxProgressPrefsBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxProgressFaceBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxProgressEntries = 100000;  // store entries, and faces
inline constexpr std::size_t kMaxPrefKeyBytes = 256;
inline constexpr std::size_t kMaxPrefStringBytes = std::size_t{64} << 10;

// Whether a data-folder name is a key image file's: a key number 0..83 in decimal without
// leading zeros, then nothing or "@" and a set index 1..999999999 without leading zeros.
bool is_key_image_name(std::string_view name);

struct ProgressResult {
  bool ok = false;
  std::string message;  // what was done, or why nothing was (the log's and the command's)
  // The parts of the message a player's screen words in its own language: the file as
  // given, the painted faces carried, where an import kept the old progress (empty: there
  // was none), and for a failure the reason alone.
  std::string file;
  std::size_t faces = 0;
  std::string kept;
  std::string why;
};

// Writes the store's entries and the folder's key image files to `file`, atomically (a
// temporary file beside it, then a rename). An existing `file` is replaced only when it is
// itself a progress file. A key image file that is too large or no PNG is left out, and
// the message says so.
ProgressResult export_progress(PrefStore& store, const std::filesystem::path& data_dir,
                               const std::filesystem::path& file);

// Reads and checks `file` completely, then replaces the progress in `data_dir` (see above).
// `close_store` is called just before the swap and `reopen_store` just after it (or after a
// failed swap), so a running game lets go of its store file meanwhile; either may be empty.
ProgressResult import_progress(const std::filesystem::path& file,
                               const std::filesystem::path& data_dir,
                               const std::function<void()>& close_store = {},
                               const std::function<void()>& reopen_store = {});

// Where the title screen's menu offers to put the file: keyswarm-progress.tar in the
// player's home folder ($HOME), or in the current folder when there is none.
std::filesystem::path default_progress_file();
// A path the player typed: a leading "~/" stands for the home folder.
std::filesystem::path typed_progress_file(std::string_view typed);

// The command line: `keyswarm [--data-dir DIR] export FILE` and `... import FILE`. `args`
// starts with the verb. Returns the exit status: 0 done, 1 refused or failed, 2 bad
// arguments; the message goes to out (done) or err.
int progress_command(const std::filesystem::path& data_dir, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err);

}  // namespace ks
