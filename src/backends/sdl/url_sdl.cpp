/*
 * Opens web addresses through SDL and looks up text settings in settings.json files. open_url
 * takes what is_web_address accepts, notes it in the engine's UrlOpener, then either just logs it
 * (headless) or hands it to SDL. Both setting lookups walk the same list of files, the data
 * directory before the assets, and read them afresh on each call. They differ on a bad file:
 * setting warns and goes on to the next, while setting_or_problem stops and reports it.
 */
#include "platform/url.h"

#include <SDL_error.h>
#include <SDL_misc.h>

#include <cctype>
#include <optional>

#include "engine/json_file.h"

namespace ks {

namespace {

constexpr std::size_t kMaxUrl = 2048;
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// The text with non-printable bytes escaped, for log lines.
std::string printable(std::string_view s) {
  std::string out;
  // The cut counts input bytes, so 200 of them can grow to 800 characters once escaped. A line
  // feed (0x0a) becomes \x0a; bytes from 0x80 up pass unchanged.
  for (char c : s.substr(0, 200)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  if (s.size() > 200) out += "...";
  return out;
}

// The prefix must be given in lower case, since only s is folded.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// A reader's message about a file's text without the text it quotes: a settings file may
// hold secrets, and a parser quotes what it read ("last read: '...'", "number overflow
// parsing '...'").
std::string without_quotes(std::string why) {
  // This cut goes first, or the words "; last read:" would be left dangling once the quoted part
  // is gone. "number overflow parsing '1e999'" has no such part and ends as "number overflow
  // parsing".
  if (const auto cut = why.find("; last read"); cut != std::string::npos) why.resize(cut);
  if (const auto quote = why.find_first_of("'\""); quote != std::string::npos) {
    why.resize(quote);
    while (!why.empty() && (why.back() == ' ' || why.back() == '\\')) why.pop_back();
  }
  return why;
}

// One settings file: its object, or why it cannot be used (naming the file, never quoting
// its text). A missing file has neither.
struct SettingsFile {
  std::optional<Json> json;
  std::string problem;
};

SettingsFile read_settings(const std::filesystem::path& file) {
  std::error_code ec;
  // A check that fails (ec set) also yields false and so counts as a missing file.
  if (!std::filesystem::exists(file, ec)) return {};
  try {
    Json j = read_json_file(file, kMaxSettingsBytes);
    if (!j.is_object()) return {std::nullopt, file.string() + ": expected a JSON object"};
    return {std::move(j), ""};
  } catch (const FileError& e) {
    return {std::nullopt, file.string() + ": " + without_quotes(e.what())};
  }
}

std::vector<std::filesystem::path> settings_files(Engine& engine) {
  std::vector<std::filesystem::path> files;
  // With an empty data_dir the path would be a bare "settings.json", read from the working
  // directory.
  if (!engine.config().data_dir.empty())
    files.push_back(engine.config().data_dir / "settings.json");
  files.push_back(engine.config().assets_dir / "settings.json");
  return files;
}

}  // namespace

UrlOpener& attach_url_opener(Engine& engine, bool headless) {
  // An opener already attached is kept, with its list of opened addresses; only its mode changes.
  if (UrlOpener* o = engine.backend<UrlOpener>()) {
    o->headless = headless;
    return *o;
  }
  return static_cast<UrlOpener&>(engine.add_backend(std::make_unique<UrlOpener>(headless)));
}

bool is_web_address(std::string_view url) {
  if (url.size() > kMaxUrl) return false;
  std::size_t rest;
  if (starts_with_nocase(url, "https://"))
    rest = 8;
  else if (starts_with_nocase(url, "http://"))
    rest = 7;
  else
    return false;
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  // A host must follow the scheme: something before the first "/", "?" or "#" that is not
  // only user info or a port.
  const std::string_view after = url.substr(rest);
  std::string_view host = after.substr(0, after.find_first_of("/?#"));
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (const auto colon = host.find(':'); colon != std::string_view::npos)
    host = host.substr(0, colon);
  return !host.empty();
}

bool open_url(Engine& engine, const std::string& url) {
  UrlOpener* opener = engine.backend<UrlOpener>();
  // Without an attached opener nothing reaches SDL: a headless one is made here.
  if (opener == nullptr) opener = &attach_url_opener(engine, true);
  if (!is_web_address(url)) {
    engine.log().warning("open url refused (only http and https addresses are opened): \"" +
                         printable(url) + "\"");
    return false;
  }
  // Noted before SDL is asked, so an address that SDL fails to open is in the list too, but a
  // refused one is not.
  opener->opened.push_back(url);
  if (opener->headless) {
    engine.log().info("open url: " + url);
    return true;
  }
  if (SDL_OpenURL(url.c_str()) != 0) {
    engine.log().warning("open url: " + url + " failed: " + SDL_GetError());
    return false;
  }
  engine.log().info("open url: " + url);
  return true;
}

// An empty result means either that no usable file has the key or that its value is the empty
// text.
std::string setting(Engine& engine, const std::string& key) {
  for (const auto& file : settings_files(engine)) {
    const SettingsFile f = read_settings(file);
    if (!f.problem.empty()) engine.log().warning("settings: " + f.problem + "; skipped");
    if (!f.json) continue;
    auto it = f.json->find(key);
    if (it == f.json->end()) continue;
    if (!it->is_string()) {
      engine.log().warning("settings: " + file.string() + ": \"" + key +
                           "\" must be a string, not " + it->type_name() + "; skipped");
      continue;
    }
    return it->get<std::string>();
  }
  return "";
}

// Tell failure by the nullopt, not by problem, which is left untouched on success. A key found
// nowhere is no failure and gives "".
std::optional<std::string> setting_or_problem(Engine& engine, const std::string& key,
                                              std::string& problem) {
  for (const auto& file : settings_files(engine)) {
    const SettingsFile f = read_settings(file);
    if (!f.problem.empty()) {
      problem = f.problem;
      return std::nullopt;
    }
    if (!f.json) continue;
    auto it = f.json->find(key);
    if (it == f.json->end()) continue;
    if (!it->is_string()) {
      problem = file.string() + ": \"" + key + "\" must be a string, not " + it->type_name();
      return std::nullopt;
    }
    return it->get<std::string>();
  }
  return "";
}

}  // namespace ks
