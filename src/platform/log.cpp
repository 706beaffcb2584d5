/*
 * Keeps recent messages in a bounded list, echoing them to stderr when echo is set.
 */
#include "platform/log.h"

#include <cstdio>

namespace ks {

void Log::write(Level level, std::string_view text) {
  if (echo) {
    const char* tag = level == Level::info ? "" : level == Level::warning ? "warning: " : "error: ";
    // A string_view may lack a terminating null, so the precision bounds the read.
    std::fprintf(stderr, "%s%.*s\n", tag, static_cast<int>(text.size()), text.data());
  }
  // With keep at 0, the newest line still stays.
  if (lines_.size() >= keep && !lines_.empty()) lines_.erase(lines_.begin());
  lines_.push_back({level, std::string(text)});
}

void Log::warning_once_per_scene(std::string_view text) {
  if (said_this_scene_.contains(text)) return;
  said_this_scene_.emplace(text);
  warning(text);
}

}  // namespace ks
