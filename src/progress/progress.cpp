#include "progress/progress.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace game {

namespace {

std::string per_set(std::string_view key, std::string_view suffix) {
  std::string k(key);
  k += suffix;
  return k;
}

// A face more than twice its stock face's size on either side is refused before decoding
// (one log line), so whatever the data folder holds, the faces of a scene cost at most four
// times the memory of their stock faces.
bool oversized_face(std::span<const std::uint8_t> png, const ks::Texture& templ,
                    const std::string& name, ks::Log& log) {
  const auto size = ks::png_size(png);
  if (!size) return false;  // no PNG header: the decoder says what is wrong
  if (size->width <= 2 * std::int64_t{templ.width()} &&
      size->height <= 2 * std::int64_t{templ.height()})
    return false;
  log.warning("progress: key image '" + name + "' is " + std::to_string(size->width) + " x " +
              std::to_string(size->height) + ", more than twice its stock face's " +
              std::to_string(templ.width()) + " x " + std::to_string(templ.height()) +
              "; showing the stock face");
  return true;
}

// Faces are painted and saved at their template's size. A valid face of another size (made
// elsewhere, or by an older build) is scaled to it bilinearly, so that the painting, its
// saves and the board all see one size.
void fit_to_template(ks::Texture& face, int width, int height, const std::string& name,
                     ks::Log& log) {
  const int sw = face.width(), sh = face.height();
  if ((sw == width && sh == height) || width <= 0 || height <= 0 || sw <= 0 || sh <= 0) return;
  log.warning("progress: key image '" + name + "' is " + std::to_string(sw) + " x " +
              std::to_string(sh) + ", not its stock face's " + std::to_string(width) + " x " +
              std::to_string(height) + "; scaled to that size");
  const std::vector<ks::Rgba8> src(face.pixels().begin(), face.pixels().end());
  face.resize(width, height);
  std::span<ks::Rgba8> out = face.pixels();
  // Source position of a target texel's centre, and its two neighbours and weight.
  auto axis = [](int i, int target, int source, int& i0, int& i1, float& t) {
    const float p =
        (static_cast<float>(i) + 0.5f) * static_cast<float>(source) / static_cast<float>(target) -
        0.5f;
    const float f = std::floor(p);
    t = p - f;
    i0 = std::clamp(static_cast<int>(f), 0, source - 1);
    i1 = std::clamp(static_cast<int>(f) + 1, 0, source - 1);
  };
  for (int y = 0; y < height; ++y) {
    int y0, y1;
    float ty;
    axis(y, height, sh, y0, y1, ty);
    for (int x = 0; x < width; ++x) {
      int x0, x1;
      float tx;
      axis(x, width, sw, x0, x1, tx);
      const ks::Rgba8 a = src[y0 * sw + x0], b = src[y0 * sw + x1], c = src[y1 * sw + x0],
                      d = src[y1 * sw + x1];
      auto mix = [&](std::uint8_t ca, std::uint8_t cb, std::uint8_t cc, std::uint8_t cd) {
        const float top = ca + (cb - ca) * tx, bottom = cc + (cd - cc) * tx;
        return static_cast<std::uint8_t>(std::lround(top + (bottom - top) * ty));
      };
      out[static_cast<std::size_t>(y) * width + x] = {
          mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b),
          mix(a.a, b.a, c.a, d.a)};
    }
  }
}

}  // namespace

bool valid_suffix(std::string_view suffix) {
  if (suffix.empty()) return true;
  if (suffix.size() < 2 || suffix.front() != '@' || suffix[1] == '0') return false;
  const std::string_view digits = suffix.substr(1);
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() && value > 0;
}

std::string current_suffix(ks::PrefStore& store, ks::Log& log) {
  std::string suffix = store.get_string(kKeyboardNum);
  if (valid_suffix(suffix)) return suffix;
  log.warning_once_per_scene("progress: stored keyboard_num '" + ks::quote_for_log(suffix) +
                             "' is not a keyboard suffix; using the first set");
  return {};
}

int set_index_from_suffix(std::string_view suffix) {
  if (!valid_suffix(suffix) || suffix.empty()) return 0;
  int value = 0;
  std::from_chars(suffix.data() + 1, suffix.data() + suffix.size(), value);
  return value;
}

std::string suffix_from_set_index(int index) {
  if (index <= 0) return {};
  std::string s("@");
  s += std::to_string(index);
  return s;
}

int newest_set_index(ks::PrefStore& store) {
  return store.get_int(kKeyboardNumTotal);
}

int collected_count(ks::PrefStore& store, std::string_view suffix) {
  return store.get_int(per_set(kAlreadyCollectedKeyNum, suffix));
}

bool can_create_new_set(ks::PrefStore& store) {
  const int t = newest_set_index(store);
  return collected_count(store, suffix_from_set_index(t)) >= kCollectableKeys;
}

std::optional<std::string> create_new_set(ks::PrefStore& store) {
  return create_set_after(store, newest_set_index(store));
}

std::optional<std::string> create_set_after(ks::PrefStore& store, int t) {
  if (t == INT32_MAX) return std::nullopt;
  const int next = t < 0 ? 1 : t + 1;
  std::string suffix = suffix_from_set_index(next);
  const ks::PrefStore::Write writes[] = {{std::string(kKeyboardNumTotal), next},
                                         {std::string(kKeyboardNum), suffix}};
  store.set_all(writes);
  return suffix;
}

bool switch_set(ks::PrefStore& store, SetStep step, ks::Log& log) {
  const int n = set_index_from_suffix(current_suffix(store, log));
  if (step == SetStep::previous) {
    if (n < 1) return false;
    store.set_string(kKeyboardNum, suffix_from_set_index(n - 1));
  } else {
    if (n >= newest_set_index(store)) return false;
    store.set_string(kKeyboardNum, suffix_from_set_index(n + 1));
  }
  return true;
}

std::string collected_flag_key(int n, std::string_view suffix) {
  return per_set(std::to_string(n), suffix);
}

std::int32_t collected_flag(ks::PrefStore& store, int n, std::string_view suffix) {
  return store.get_int(collected_flag_key(n, suffix));
}

bool is_collected(ks::PrefStore& store, int n, std::string_view suffix) {
  return collected_flag(store, n, suffix) > 0;
}

bool collect_key(ks::PrefStore& store, int n, std::string_view suffix) {
  if (n < 0 || n > kBodyKey) return false;
  // Everything is read first and written in one transaction: a kill between the flag and
  // the counters would leave the set's count behind for good.
  std::vector<ks::PrefStore::Write> writes;
  bool first_time = false;
  if (n == kBodyKey) {
    writes.push_back({collected_flag_key(kBodyKey, suffix), 1});
  } else if (!is_collected(store, n, suffix)) {
    first_time = true;
    writes.push_back({collected_flag_key(n, suffix), 1});
    const std::string collecting_key = per_set(kNowCollectingKeyNum, suffix);
    int b = store.get_int(collecting_key, -1);
    bool recounted = false;
    if (b < 0 || b > kCollectableKeys) {
      // Absent means nothing collected yet. A value that is no count of keys (a number out of
      // range, a real, text, a blob) would restart the count at 1 while flags are set: the
      // count is taken from the set's flags instead, the key being collected not among them.
      b = 0;
      if (store.has(collecting_key)) {
        int k = 0;
        for (int m = 0; m < kCollectableKeys; ++m) k += is_collected(store, m, suffix) ? 1 : 0;
        b = k + 1;
        recounted = true;
        store.log().warning("progress: stored " + ks::quote_for_log(collecting_key) +
                            " is not a count of keys; counted " + std::to_string(k) +
                            " collected keys from the flags");
      }
    }
    int c = b;
    if (b <= 0) {
      c = 1;
      writes.push_back({collecting_key, 2});
    } else if (b <= kCollectableKeys - 1) {
      writes.push_back({collecting_key, b + 1});
    } else if (recounted) {
      writes.push_back({collecting_key, kCollectableKeys});
    }
    writes.push_back({per_set(kAlreadyCollectedKeyNum, suffix), c});
  }
  writes.push_back({std::string(kNowKeyNum), n});
  store.set_all(writes);
  return first_time;
}

RunLength run_length(ks::PrefStore& store, std::string_view suffix) {
  int v = store.get_int(per_set(kNowCollectingKeyNum, suffix));
  if (v < 0) v = 0;
  if (v > kCollectableKeys) v = kCollectableKeys;
  if (v == 0) return {11, 1};
  return {v + 10, v};
}

std::string key_image_name(int n, std::string_view suffix) {
  return per_set(std::to_string(n), suffix);
}

ks::TexturePtr load_key_image(ks::DataFolder& folder, int n, std::string_view suffix,
                              const ks::TexturePtr& templ, ks::Log& log, ks::Textures& textures) {
  const std::string name = key_image_name(n, suffix);
  if (!folder.exists(name)) return templ;
  // A file that cannot be read has been logged by the folder.
  const auto bytes = folder.read_all(name);
  if (!bytes) return templ;
  if (templ && oversized_face(*bytes, *templ, name, log)) return templ;
  auto tex = textures.make(templ ? templ->width() : 0, templ ? templ->height() : 0, true);
  if (!ks::decode_png(*bytes, *tex, log, "key image '" + name + "'")) return templ;
  if (templ) fit_to_template(*tex, templ->width(), templ->height(), name, log);
  return tex;
}

bool save_key_image(ks::DataFolder& folder, int n, std::string_view suffix, const ks::Texture& face,
                    ks::PngEncoder& encoder) {
  const std::string name = key_image_name(n, suffix);
  const auto bytes = encoder.encode_kept(face);
  if (bytes.empty()) {
    folder.log().error("progress: cannot encode key image '" + name + "' (" +
                       std::to_string(face.width()) + " x " + std::to_string(face.height()) + ")");
    return false;
  }
  return folder.write_atomic(name, bytes);
}

bool delete_key_image(ks::DataFolder& folder, int n, std::string_view suffix) {
  return folder.remove(key_image_name(n, suffix));
}

std::int64_t file_time(std::chrono::system_clock::time_point t) {
  // 100-ns intervals between 1601-01-01 and 1970-01-01.
  constexpr std::int64_t kEpochOffset = 116444736000000000;
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(t.time_since_epoch()).count() + kEpochOffset;
}

std::int64_t count_back_time_value(std::int64_t ft) {
  return ft / 10'000'000 + 60;
}

bool write_count_back_time(ks::PrefStore& store, std::chrono::system_clock::time_point now) {
  return store.set_string(kCountBackTime, std::to_string(count_back_time_value(file_time(now))));
}

}  // namespace game
