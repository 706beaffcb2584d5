/*
 * Stores log lines in order and makes outside text fit to stand in one. The one-per-scene warning
 * goes through the ordinary warning path once its text is known to be new, so it is echoed and
 * kept like the others.
 */
#include "engine/log.h"

#include <cstdio>

namespace ks {

void Log::write(Level level, std::string_view text) {
  if (echo) {
    const char* tag = level == Level::info ? "" : level == Level::warning ? "warning: " : "error: ";
    // The view need not end in a zero byte, so its length is passed to the format.
    std::fprintf(stderr, "%s%.*s\n", tag, static_cast<int>(text.size()), text.data());
  }
  if (lines_.size() >= keep && !lines_.empty()) lines_.erase(lines_.begin());
  lines_.push_back({level, std::string(text)});
}

void Log::warning_once_per_scene(std::string_view text) {
  // The whole text is the key, so a message with a changing number in it counts as new each time.
  if (said_this_scene_.contains(text)) return;
  said_this_scene_.emplace(text);
  warning(text);
}

namespace {

// The length of the valid UTF-8 sequence at the start of s, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // the allowed range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong
    if (c == 0xed) hi = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  // The length is tested first, so a sequence cut off by the end of the text is rejected before
  // its second byte is read.
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xbf) return 0;
  return n;
}

}  // namespace

// The limit counts input bytes, not output: 70 plain letters with a limit of 64 give 64 letters
// and "... (70 bytes)". A byte that starts no valid sequence is escaped alone, and the scan
// resumes at the next byte.
std::string quote_for_log(std::string_view text, std::size_t max_bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && i < max_bytes) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(text.substr(i));
      if (n > 0 && i + n <= max_bytes) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
      if (n > 0) break;  // a character that does not fit whole is left for the "..."
    }
    if (c == '\\' || c == '\'' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace ks
