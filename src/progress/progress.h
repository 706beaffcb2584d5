// The player's progress: the preference keys, the keyboard suffix of the current set, the
// collected flags and counters, and the key image files (one PNG per painted key).
//
// A keyboard set is named by its suffix: "" for the first set, "@N" (N = 1, 2, ... in
// decimal, no leading zeros) for the set with index N. The suffix is appended to every
// per-set preference key and key image file name.
//
// Key numbers: 0 to 82 are the collectable keys, 83 is the keyboard body.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/log.h"
#include "engine/texture.h"
#include "platform/files.h"
#include "platform/png.h"
#include "platform/prefs.h"

namespace game {

// Preference keys. Those marked "+suffix" get the keyboard suffix appended.
inline constexpr std::string_view kKeyboardNum = "keyboard_num";             // string
inline constexpr std::string_view kKeyboardNumTotal = "keyboard_num_total";  // int
inline constexpr std::string_view kAlreadyCollectedKeyNum =
    "already_collected_key_num";                                                    // int +suffix
inline constexpr std::string_view kNowCollectingKeyNum = "now_collecting_key_num";  // int +suffix
inline constexpr std::string_view kNowKeyNum = "now_key_num";                       // int
inline constexpr std::string_view kCountBackTime = "count_back_time";               // string
inline constexpr std::string_view kDrawScene = "draw_scene";                        // int
// The collected flags are named by the key number in decimal, +suffix.

inline constexpr int kCollectableKeys = 83;  // keys 0..82
inline constexpr int kBodyKey = 83;          // the keyboard body
inline constexpr int kKeyNumbers = 84;       // 0..83, the size of the template table

// --- Keyboard sets and suffixes -----------------------------------------------------------

// "" or "@" followed by a positive decimal number without leading zeros that fits an int.
bool valid_suffix(std::string_view suffix);

// The current keyboard suffix ("keyboard_num"). A stored value that is not a valid suffix
// is treated as the first set (""), with a log line once per scene: it can never name files
// outside the data folder or another set's entries.
std::string current_suffix(ks::PrefStore& store, ks::Log& log);

// The set index of a suffix: N for "@N", 0 for "" and for anything that is not a valid
// suffix.
int set_index_from_suffix(std::string_view suffix);
// "" for 0 (and below), "@N" otherwise.
std::string suffix_from_set_index(int index);

// "keyboard_num_total": the index of the newest set, i.e. the number of completed sets.
int newest_set_index(ks::PrefStore& store);
// "already_collected_key_num" + suffix.
int collected_count(ks::PrefStore& store, std::string_view suffix);

// Creating a new set is offered only when the newest set is complete (83 or more keys).
bool can_create_new_set(ks::PrefStore& store);
// Makes set index t + 1 (t = "keyboard_num_total") the newest and the current set and
// returns its suffix. Fails (returns nullopt, writes nothing) only when the index would
// overflow.
std::optional<std::string> create_new_set(ks::PrefStore& store);
// The same with the newest index given (one read earlier): a negative t counts as 0.
std::optional<std::string> create_set_after(ks::PrefStore& store, int newest);

enum class SetStep { previous, next };
// Makes the previous or next set current. Previous exists when the current index is at
// least 1, next when it is below "keyboard_num_total". Returns whether it switched.
bool switch_set(ks::PrefStore& store, SetStep step, ks::Log& log);

// --- Keys -------------------------------------------------------------------------------

// The key of the collected flag of key n: n in decimal followed by the suffix.
std::string collected_flag_key(int n, std::string_view suffix);
// The collected flag of key n; 1 means collected, 0 or less not.
std::int32_t collected_flag(ks::PrefStore& store, int n, std::string_view suffix);
bool is_collected(ks::PrefStore& store, int n, std::string_view suffix);

// The player chose key n (0..82) or the keyboard body (83) at the end of a run: marks it
// collected, updates the set's counters for a key collected for the first time, and
// writes "now_key_num". Returns true when a key (not the body) was collected for the
// first time. A number outside 0..83 writes nothing and returns false.
bool collect_key(ks::PrefStore& store, int n, std::string_view suffix);

struct RunLength {
  int steps = 11;      // the run's number of steps
  int collecting = 1;  // the run controller's collecting number
  friend bool operator==(const RunLength&, const RunLength&) = default;
};
// From "now_collecting_key_num" + suffix (v): v + 10 steps, or 11 when v is 0; collecting
// number v, or 1 when v is 0. A stored value outside 0..83 is taken as the nearest of the
// two, so a tampered store can never make a run of no steps or an overflow.
RunLength run_length(ks::PrefStore& store, std::string_view suffix);

// --- Key image files --------------------------------------------------------------------

// The file name of key n's image inside the data folder: n in decimal followed by the suffix.
std::string key_image_name(int n, std::string_view suffix);

// Key n's face for display or editing: the template itself when there is no image file;
// otherwise a new texture (mip-mapped, of the template's size) decoded from the file. A
// face of another size is scaled to the template's (one log line): faces are painted and
// saved at that size. A file that cannot be read or decoded (not a PNG, truncated, larger
// than 4096 x 4096) or whose header gives more than twice the template's width or height
// (checked before decoding) gives the template and one log line.
ks::TexturePtr load_key_image(ks::DataFolder& folder, int n, std::string_view suffix,
                              const ks::TexturePtr& templ, ks::Log& log, ks::Textures& textures);

// Encodes the face and replaces the key's image file atomically. False (logged) on failure;
// the old file is then untouched.
bool save_key_image(ks::DataFolder& folder, int n, std::string_view suffix, const ks::Texture& face,
                    ks::PngEncoder& encoder);

// Deletes the key's image file if there is one. True when no file is left.
bool delete_key_image(ks::DataFolder& folder, int n, std::string_view suffix);

// --- The save timestamp -----------------------------------------------------------------

// A time as a file time: 100-nanosecond intervals since 1 January 1601, UTC.
std::int64_t file_time(std::chrono::system_clock::time_point t);
// The value stored in "count_back_time": file_time / 10,000,000 (truncated) + 60, i.e.
// one minute after the save in whole seconds since 1601.
std::int64_t count_back_time_value(std::int64_t file_time);
// Writes "count_back_time" for a save made at `now` (after every automatic save).
bool write_count_back_time(ks::PrefStore& store, std::chrono::system_clock::time_point now);

}  // namespace game
