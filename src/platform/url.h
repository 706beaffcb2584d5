// Opening a web address in the system's browser, and the game's settings file.
//
// open_url opens only http:// and https:// addresses (scheme in any case, a host, no spaces
// or control characters, at most 2048 characters); anything else is refused with a log line
// and returns false, so a settings file cannot make the game launch other programs or
// files.
//
// Headless runs: the UrlOpener backend has a `headless` flag. The windowed runner attaches
// it with headless = false (addresses go to SDL_OpenURL); --headless runs and tests attach
// it with headless = true, or not at all: open_url attaches a headless opener itself when
// none is attached, so nothing is ever launched by accident. Headless, an accepted address
// is only logged ("open url: <address>"). Either way every accepted address is appended to
// UrlOpener::opened, which tests read.
//
// Settings: setting(engine, key) reads "settings.json" in the data folder first, then the
// defaults in assets/settings.json; each is a JSON object of string values. Keys used:
// "forum_url" (the forum page) and "video_url" (the video page) of the title screen, and the
// ad network account ("ad_media_id", ... "ad_reward_name", see src/ads/ads_ctrl.h). A data
// folder file that is missing falls through to the defaults silently; one that is not valid
// JSON, not an object, or has a non-string value for the key is logged and skipped (never
// rewritten); the log line never quotes the file's text, which may hold secrets. A key
// found nowhere reads as "".
//
// setting_or_problem is for values that belong together (the ad account), where a value
// the data folder's file meant to give must not be replaced by a default: when a settings
// file is there but unusable, or holds the key with a value that is not a string, it gives
// nullopt and sets `problem` (naming the file and the key, never quoting the file) and logs
// nothing; otherwise it gives what setting() gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace ks {

class UrlOpener : public Backend {
 public:
  explicit UrlOpener(bool headless) : headless(headless) {}
  bool headless;
  std::vector<std::string> opened;  // accepted addresses, in order
};

// Attaches the opener (or changes the flag of the one attached) and returns it.
UrlOpener& attach_url_opener(Engine& engine, bool headless);

// Whether the text is an address open_url accepts.
bool is_web_address(std::string_view url);

// Opens the address (see above). True when it was accepted and, with a window, the system
// took it.
bool open_url(Engine& engine, const std::string& url);

// The value of a setting (see above).
std::string setting(Engine& engine, const std::string& key);
std::optional<std::string> setting_or_problem(Engine& engine, const std::string& key,
                                              std::string& problem);

}  // namespace ks
