// The engine's log. One Log lives in the engine context; code that has no engine at hand
// (codecs, the store) takes a Log& from its caller. Lines go to stderr and are kept in
// memory so tests can assert on them.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

class Log {
 public:
  enum class Level { info, warning, error };
  struct Line {
    Level level;
    std::string text;
  };

  void info(std::string_view text) { write(Level::info, text); }
  void warning(std::string_view text) { write(Level::warning, text); }
  void error(std::string_view text) { write(Level::error, text); }
  void write(Level level, std::string_view text);
  // A warning given once per scene: the same text again before the next scene load is
  // dropped (every component that reads the same bad entry at its start would repeat it).
  void warning_once_per_scene(std::string_view text);
  // Called by the engine when it loads a scene.
  void new_scene() { said_this_scene_.clear(); }

  const std::vector<Line>& lines() const { return lines_; }
  void clear() { lines_.clear(); }
  // Whether lines are echoed to stderr (on by default; quiet tests may turn it off).
  bool echo = true;
  // How many lines are kept in memory; older ones are dropped first.
  std::size_t keep = 10000;

 private:
  std::vector<Line> lines_;
  std::set<std::string, std::less<>> said_this_scene_;
};

// A value from outside (a stored string, a file's text) as it may go into a log line: at
// most `max_bytes` of it, control characters, backslashes, quotes and bytes that are not
// valid UTF-8 written as escapes (\n, \xNN), and when cut, "..." and the whole length.
std::string quote_for_log(std::string_view text, std::size_t max_bytes = 64);

}  // namespace ks
