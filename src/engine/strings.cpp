/*
 * Chooses the game's language and serves its texts by id from a Chinese and an English table. The
 * tables are read from zh.json and en.json on the first lookup, since has, ids and text all call
 * load before they touch them. The Chinese table is the reference: English ids must exist in it
 * with the same named parts, and it fills in where English lacks a text. Named parts such as {n}
 * are replaced when a text is fetched.
 */
#include "engine/strings.h"

#include <algorithm>
#include <cstdlib>

#include "engine/json_file.h"

namespace ks {

namespace fs = std::filesystem;

const char* language_code(Language l) {
  return l == Language::english ? "en" : "zh";
}

// Matches the two codes exactly, so "EN" or "zh_CN" is refused; out is left untouched when it
// returns false.
bool language_from_code(std::string_view code, Language& out) {
  if (code == "zh") {
    out = Language::chinese;
    return true;
  }
  if (code == "en") {
    out = Language::english;
    return true;
  }
  return false;
}

// The first variable that is set and not empty decides, even if a later one names another
// language. "zh_TW.UTF-8" is cut to "zh" and gives Chinese, "fr_FR" gives English, and "C.UTF-8"
// or nothing at all gives Chinese.
Language language_from_locale(const char* lc_all, const char* lc_messages, const char* lang) {
  std::string_view name;
  for (const char* v : {lc_all, lc_messages, lang}) {
    if (v != nullptr && *v != 0) {
      name = v;
      break;
    }
  }
  // The language is the part before the territory, codeset and modifier.
  const std::string_view language = name.substr(0, name.find_first_of("_.@"));
  if (language.empty() || language == "C" || language == "POSIX") return Language::chinese;
  if (language.size() >= 2 && (language[0] == 'z' || language[0] == 'Z') &&
      (language[1] == 'h' || language[1] == 'H'))
    return Language::chinese;
  return Language::english;
}

Language language_from_environment() {
  return language_from_locale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                              std::getenv("LANG"));
}

namespace {

// The empty check must come first, as id[0] is read after it. Explicit ASCII ranges keep the
// result independent of the locale.
bool is_id(std::string_view id) {
  if (id.empty() || id.size() > Strings::kMaxIdBytes || !(id[0] >= 'a' && id[0] <= 'z'))
    return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string fill(std::string text, Strings::Parts parts) {
  for (const auto& [name, value] : parts) {
    const std::string mark = "{" + std::string(name) + "}";
    // The search resumes after the inserted value, so a value that contains its own mark cannot
    // loop forever. With n = "12", "{n} of {n}" becomes "12 of {n}" and the search goes on from
    // index 2.
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

}  // namespace

// Lists each named part once, in order of first appearance; braces around anything that is not an
// id are plain text. The search restarts just after the opening brace, so "{a {b}" still yields b.
std::vector<std::string> Strings::parts_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open + 1);
    // With no closing brace left, no later opening brace can be closed either.
    if (close == std::string_view::npos) break;
    const std::string name(text.substr(open + 1, close - open - 1));
    if (!is_id(name)) continue;
    bool seen = false;
    for (const auto& n : out) seen = seen || n == name;
    if (!seen) out.push_back(name);
  }
  return out;
}

// Returns a fully checked table or throws StringsError at the first bad entry.
std::map<std::string, std::string, std::less<>> Strings::read_table(const fs::path& file) {
  const std::string where = "strings " + file.string();
  Json j;
  try {
    j = read_json_file(file, kMaxFileBytes, 2);
  } catch (const FileError& e) {
    throw StringsError(where + ": " + e.what());
  }
  if (!j.is_object()) throw StringsError(where + ": not a JSON object of text ids to texts");
  if (j.size() > kMaxEntries)
    throw StringsError(where + ": more than " + std::to_string(kMaxEntries) + " texts");
  std::map<std::string, std::string, std::less<>> table;
  for (const auto& [id, value] : j.items()) {
    if (!is_id(id))
      throw StringsError(where + ": id " + json_excerpt(Json(id)) +
                         " is not an identifier (a-z, 0-9 and _, at most 64)");
    if (!value.is_string())
      throw StringsError(where + ": \"" + id + "\": " + json_excerpt(value) + " is not a text");
    std::string text = value.get<std::string>();
    if (text.size() > kMaxTextBytes)
      throw StringsError(where + ": \"" + id + "\": longer than " + std::to_string(kMaxTextBytes) +
                         " bytes");
    table.emplace(id, std::move(text));
  }
  return table;
}

// Reads both tables once. If a check throws, loaded_ stays false and the members are unchanged, so
// the next lookup tries again.
void Strings::load() {
  if (loaded_) return;
  // An assets folder without texts (a test's few scenes) has empty tables.
  std::error_code ec;
  if (!fs::exists(folder_, ec)) {
    // Remembered as loaded, so a folder that appears later is not noticed.
    loaded_ = true;
    return;
  }
  const fs::path zh_file = folder_ / "zh.json", en_file = folder_ / "en.json";
  auto zh = read_table(zh_file);
  auto en = read_table(en_file);
  for (const auto& [id, text] : en) {
    auto it = zh.find(id);
    if (it == zh.end())
      throw StringsError("strings " + en_file.string() + ": \"" + id + "\": no such id in " +
                         zh_file.filename().string());
    std::vector<std::string> have = parts_of(text), want_parts = parts_of(it->second);
    // Sorted because a translation may use the parts in another order. Repeats do not count
    // either, since parts_of drops them.
    std::sort(have.begin(), have.end());
    std::sort(want_parts.begin(), want_parts.end());
    if (have != want_parts) {
      std::string want;
      // Calls parts_of again to list the parts in the order of the Chinese text, as want_parts is
      // now sorted.
      for (const auto& p : parts_of(it->second)) want += " {" + p + "}";
      throw StringsError("strings " + en_file.string() + ": \"" + id +
                         "\": its named parts differ from the Chinese text's (" +
                         (want.empty() ? std::string(" none") : want) + " )");
    }
  }
  for (const auto& [id, text] : zh)
    if (!en.contains(id))
      log_.warning("strings: " + en_file.filename().string() + " has no \"" + id +
                   "\"; the Chinese text stands in");
  zh_ = std::move(zh);
  en_ = std::move(en);
  loaded_ = true;
}

// Looks in one table only: an id missing from English gives false here, though text would still
// return the Chinese.
bool Strings::has(Language l, std::string_view id) {
  load();
  const auto& table = l == Language::english ? en_ : zh_;
  return table.find(id) != table.end();
}

std::vector<std::string> Strings::ids() {
  load();
  std::vector<std::string> out;
  // The Chinese table is enough, because load refuses English ids that it lacks. The map yields
  // them sorted.
  for (const auto& [id, text] : zh_) out.push_back(id);
  return out;
}

std::string Strings::text(std::string_view id, Parts parts) {
  return text(language_, id, parts);
}

std::string Strings::text(Language l, std::string_view id, Parts parts) {
  load();
  if (l == Language::english)
    if (auto it = en_.find(id); it != en_.end()) return fill(it->second, parts);
  if (auto it = zh_.find(id); it != zh_.end()) return fill(it->second, parts);
  // emplace reports whether the id is new, so a text requested every frame logs its error once.
  // The id itself is returned, which makes the gap visible.
  if (unknown_said_.emplace(id).second)
    log_.error("strings: no text \"" + std::string(id) + "\" in any table");
  return std::string(id);
}

}  // namespace ks
