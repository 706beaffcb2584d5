// The texts the player reads, one table per language: assets/strings/zh.json (Chinese, the
// game's own language) and assets/strings/en.json (English). Each is a JSON object of text
// ids (plain English identifiers: lower-case letters, digits and '_') to texts. A text may
// hold named parts, "{name}", that the caller fills in (text(id, {{"name", value}})).
//
// The tables are read once, at the first use (or by load()), bounded and checked like every
// data file. A file that is missing, too large, not an object, or has an entry that is no
// string, an id that is not an identifier, a text over 1000 bytes, an English id the
// Chinese table lacks, or an English text whose named parts are not the Chinese one's (in
// any order) throws a StringsError naming the file and the id. An id the English table
// lacks falls back to the Chinese text with one log line (at loading); an id neither table
// has is shown as it is, with one log line, never a crash. An assets folder with no
// strings/ folder at all (a test's few scenes) has empty tables.
//
// The engine owns the one Strings of a game (Engine::strings()); the current language is
// its state. Labels name their text by `Text::text_id` (widgets.h) and are relabelled by
// ks::switch_language.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/log.h"

namespace ks {

enum class Language { chinese, english };

// "zh" and "en", as the progress store keeps them; from_code gives false for anything else.
const char* language_code(Language l);
bool language_from_code(std::string_view code, Language& out);

// The language of a locale, as the C library would choose it: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; "zh..." is Chinese, any other name with a
// language is English, and none, "C" or "POSIX" (with or without ".codeset") is Chinese.
Language language_from_locale(const char* lc_all, const char* lc_messages, const char* lang);
// The same from this process's environment (a browser page sets LANG from its language).
Language language_from_environment();

class StringsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Strings {
 public:
  static constexpr std::size_t kMaxFileBytes = 256 * 1024;
  static constexpr std::size_t kMaxEntries = 1000;
  static constexpr std::size_t kMaxTextBytes = 1000;
  static constexpr std::size_t kMaxIdBytes = 64;

  Strings(std::filesystem::path folder, Log& log) : folder_(std::move(folder)), log_(log) {}

  // Reads and checks both tables (once; later calls do nothing). Throws StringsError.
  void load();
  bool loaded() const { return loaded_; }

  Language language() const { return language_; }
  void set_language(Language l) { language_ = l; }

  using Parts = std::initializer_list<std::pair<std::string_view, std::string>>;
  // The text of `id` in the current language, its named parts filled in.
  std::string text(std::string_view id, Parts parts = {});
  std::string text(Language l, std::string_view id, Parts parts = {});
  // Whether the table of a language has its own text for `id` (no fallback).
  bool has(Language l, std::string_view id);
  // Every id of the Chinese table (the reference).
  std::vector<std::string> ids();

  // The named parts of a text ("{name}"), in order of first appearance.
  static std::vector<std::string> parts_of(std::string_view text);
  // Reads one table file (bounded, checked); throws StringsError naming the file and id.
  static std::map<std::string, std::string, std::less<>> read_table(
      const std::filesystem::path& file);

 private:
  std::filesystem::path folder_;
  Log& log_;
  bool loaded_ = false;
  Language language_ = Language::chinese;
  std::map<std::string, std::string, std::less<>> zh_, en_;
  std::set<std::string, std::less<>> unknown_said_;
};

}  // namespace ks
