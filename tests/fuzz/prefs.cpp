// Values read from the preference store: the keyboard suffix, the set total, the counters
// and the collected flags, whatever a tampered store holds. The first byte picks the key and
// its type, the rest is the value (a string, or four bytes of an integer); then every
// progress call that reads those keys runs over the store and its results are checked.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/log.h"
#include "platform/prefs.h"
#include "progress/progress.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ks::Log log;
  log.echo = false;
  auto store = ks::PrefStore::open_in_memory(log);
  // A few keys the player's progress already holds, then the fuzzed one over them.
  store->set_string(game::kKeyboardNum, "@1");
  store->set_int(game::kKeyboardNumTotal, 1);
  store->set_int(std::string(game::kAlreadyCollectedKeyNum) + "@1", 3);
  store->set_int(std::string(game::kNowCollectingKeyNum) + "@1", 4);

  const std::string_view keys[] = {game::kKeyboardNum,
                                   game::kKeyboardNumTotal,
                                   "already_collected_key_num",
                                   "already_collected_key_num@1",
                                   "now_collecting_key_num",
                                   "now_collecting_key_num@1",
                                   game::kNowKeyNum,
                                   game::kCountBackTime,
                                   "7",
                                   "7@1",
                                   "82@1",
                                   "83@1"};
  constexpr std::size_t kKeyCount = sizeof(keys) / sizeof(keys[0]);
  const std::string_view key = keys[(data[0] >> 1) % kKeyCount];
  const bool as_int = (data[0] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (as_int) {
    std::int32_t v = 0;
    std::memcpy(&v, rest.data(), std::min(rest.size(), sizeof v));
    store->set_int(key, v);
  } else {
    store->set_string(key, rest);
  }

  const std::string suffix = game::current_suffix(*store, log);
  check(game::valid_suffix(suffix));
  const int index = game::set_index_from_suffix(suffix);
  check(index >= 0);
  check(game::suffix_from_set_index(index) == suffix);
  (void)game::set_index_from_suffix(rest);
  (void)game::valid_suffix(rest);
  (void)game::newest_set_index(*store);
  (void)game::collected_count(*store, suffix);
  (void)game::can_create_new_set(*store);
  const game::RunLength run = game::run_length(*store, suffix);
  check(run.steps >= 11 && run.steps <= 10 + game::kCollectableKeys);
  check(run.collecting >= 1 && run.collecting <= game::kCollectableKeys);
  for (int n : {0, 7, 82, 83}) (void)game::is_collected(*store, n, suffix);

  // The calls that write: collecting, switching sets both ways, a new set.
  const bool first = game::collect_key(*store, 7, suffix);
  check(game::is_collected(*store, 7, suffix));
  if (first) check(game::collected_count(*store, suffix) >= 1);
  (void)game::collect_key(*store, 83, suffix);
  (void)game::switch_set(*store, game::SetStep::previous, log);
  (void)game::switch_set(*store, game::SetStep::next, log);
  check(game::valid_suffix(game::current_suffix(*store, log)));
  if (const auto made = game::create_new_set(*store)) {
    check(game::valid_suffix(*made));
    check(game::current_suffix(*store, log) == *made);
  }
  return 0;
}
