/*
 * Works out where each key of a tenkeyless keyboard sits, which number it has, and how large the
 * body and the key faces are. rows() writes the keys down with their widths and gaps;
 * keyboard_layout() adds these up into positions, centres the result and numbers it. The other
 * lookups for keys and sizes start from that finished layout, which is built anew on each call, so
 * there is no shared state to keep in step. Lengths are in units, one being the width of a
 * standard key.
 */
#include "keyboard/keyboard_layout.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace game {

namespace {

// One key of a row as written down: the gap before it (units), its width, legend and look.
struct RowKey {
  const char* id;
  const char* legend;
  float width;
  float gap_before;
  KeyStyle style;
};

constexpr KeyStyle A = KeyStyle::alpha, M = KeyStyle::modifier, X = KeyStyle::accent;

struct RowSpec {
  float y;  // centre line of the row, before centring the whole layout
  std::vector<RowKey> keys;
};

// A tenkeyless board: a 14.5-unit main block and, half a unit to its right, a 3-column
// block of navigation keys over an inverted T of arrows. Rows run left to right; the
// function row stands half a unit above the others, as on most boards.
std::vector<RowSpec> rows() {
  // The main block of each row adds up to 14.5 units, as in 2.25 + 10 + 2.25 for the shift row.
  // There the 1.5 gap puts the up arrow at 16 to 17, right above the down arrow.
  return {
      {0.0f,
       {{"esc", "Esc", 1, 0, X},
        {"f1", "F1", 1, 0.5f, M},
        {"f2", "F2", 1, 0, M},
        {"f3", "F3", 1, 0, M},
        {"f4", "F4", 1, 0, M},
        {"f5", "F5", 1, 0.5f, A},
        {"f6", "F6", 1, 0, A},
        {"f7", "F7", 1, 0, A},
        {"f8", "F8", 1, 0, A},
        {"f9", "F9", 1, 0.5f, M},
        {"f10", "F10", 1, 0, M},
        {"f11", "F11", 1, 0, M},
        {"f12", "F12", 1, 0, M}}},
      {-1.5f,
       {{"backquote", "~\n`", 1, 0, A},
        {"1", "!\n1", 1, 0, A},
        {"2", "@\n2", 1, 0, A},
        {"3", "#\n3", 1, 0, A},
        {"4", "$\n4", 1, 0, A},
        {"5", "%\n5", 1, 0, A},
        {"6", "^\n6", 1, 0, A},
        {"7", "&\n7", 1, 0, A},
        {"8", "*\n8", 1, 0, A},
        {"9", "(\n9", 1, 0, A},
        {"0", ")\n0", 1, 0, A},
        {"minus", "_\n-", 1, 0, A},
        {"equal", "+\n=", 1, 0, A},
        {"backspace", "Backspace", 1.5f, 0, M},
        {"insert", "Ins", 1, 0.5f, M},
        {"home", "Home", 1, 0, M},
        {"page_up", "Page\nUp", 1, 0, M}}},
      {-2.5f,
       {{"tab", "Tab", 1.5f, 0, M},
        {"q", "Q", 1, 0, A},
        {"w", "W", 1, 0, A},
        {"e", "E", 1, 0, A},
        {"r", "R", 1, 0, A},
        {"t", "T", 1, 0, A},
        {"y", "Y", 1, 0, A},
        {"u", "U", 1, 0, A},
        {"i", "I", 1, 0, A},
        {"o", "O", 1, 0, A},
        {"p", "P", 1, 0, A},
        {"bracket_left", "{\n[", 1, 0, A},
        {"bracket_right", "}\n]", 1, 0, A},
        {"backslash", "|\n\\", 1, 0, A},
        {"delete", "Del", 1, 0.5f, M},
        {"end", "End", 1, 0, M},
        {"page_down", "Page\nDown", 1, 0, M}}},
      {-3.5f,
       {{"caps_lock", "Caps Lock", 1.75f, 0, M},
        {"a", "A", 1, 0, A},
        {"s", "S", 1, 0, A},
        {"d", "D", 1, 0, A},
        {"f", "F", 1, 0, A},
        {"g", "G", 1, 0, A},
        {"h", "H", 1, 0, A},
        {"j", "J", 1, 0, A},
        {"k", "K", 1, 0, A},
        {"l", "L", 1, 0, A},
        {"semicolon", ":\n;", 1, 0, A},
        {"quote", "\"\n'", 1, 0, A},
        {"enter", "Enter", 1.75f, 0, X}}},
      {-4.5f,
       {{"shift_left", "Shift", 2.25f, 0, M},
        {"z", "Z", 1, 0, A},
        {"x", "X", 1, 0, A},
        {"c", "C", 1, 0, A},
        {"v", "V", 1, 0, A},
        {"b", "B", 1, 0, A},
        {"n", "N", 1, 0, A},
        {"m", "M", 1, 0, A},
        {"comma", "<\n,", 1, 0, A},
        {"period", ">\n.", 1, 0, A},
        {"slash", "?\n/", 1, 0, A},
        {"shift_right", "Shift", 2.25f, 0, M},
        {"up", "↑", 1, 1.5f, M}}},
      {-5.5f,
       {{"ctrl_left", "Ctrl", 1.5f, 0, M},
        {"super", "Super", 1, 0, M},
        {"alt_left", "Alt", 1.5f, 0, M},
        {"space", "Space", 6.5f, 0, A},
        {"alt_right", "Alt", 1.5f, 0, M},
        {"fn", "Fn", 1, 0, M},
        {"ctrl_right", "Ctrl", 1.5f, 0, M},
        {"left", "←", 1, 0.5f, M},
        {"down", "↓", 1, 0, M},
        {"right", "→", 1, 0, M}}},
  };
}

// Centres of two keys closer than this count as the same x when ordering the wide keys.
constexpr float kSameX = 1e-3f;

}  // namespace

// Keys exactly 1 unit wide get the numbers 0 to 71 and the 11 wider ones 72 to 82. A change of
// width, order or position in rows() can therefore renumber other keys.
std::vector<KeyPlace> keyboard_layout() {
  std::vector<KeyPlace> standard, special;
  float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  bool first = true;
  const std::vector<RowSpec> row_list = rows();
  for (std::size_t r = 0; r < row_list.size(); ++r) {
    float x = 0;
    for (const RowKey& k : row_list[r].keys) {
      x += k.gap_before;
      KeyPlace p;
      p.id = k.id;
      p.legend = k.legend;
      p.width = k.width;
      // x is the key's left edge at this point, so the centre lies half a width further: Space
      // starts at 4, is 6.5 wide and has its centre at 7.25.
      p.x = x + k.width * 0.5f;
      p.y = row_list[r].y;
      p.row = static_cast<int>(r);
      p.style = k.style;
      x += k.width;
      const float l = p.left(), rt = p.right(), b = p.y - 0.5f, t = p.y + 0.5f;
      min_x = first ? l : std::min(min_x, l);
      max_x = first ? rt : std::max(max_x, rt);
      min_y = first ? b : std::min(min_y, b);
      max_y = first ? t : std::max(max_y, t);
      first = false;
      (k.width == 1.0f ? standard : special).push_back(std::move(p));
    }
  }
  // Centre the whole layout on the keyboard's origin.
  const float cx = (min_x + max_x) * 0.5f, cy = (min_y + max_y) * 0.5f;
  for (auto* list : {&standard, &special})
    for (KeyPlace& p : *list) {
      // The raw layout spans 0 to 18 in x and -6 to 0.5 in y, so 9 and -2.75 are taken off: Esc
      // moves from (0.5, 0) to (-8.5, 2.75).
      p.x -= cx;
      p.y -= cy;
    }
  // Standard keys are already row by row, left to right. Wide keys: by centre x, then row.
  std::stable_sort(special.begin(), special.end(), [](const KeyPlace& a, const KeyPlace& b) {
    // Tab and the left Ctrl both have their centre 0.75 from the left edge; the row breaks the
    // tie, so Tab gets 72 and Ctrl 73. Centres that do differ are at least 0.125 apart, far more
    // than kSameX.
    if (std::fabs(a.x - b.x) > kSameX) return a.x < b.x;
    return a.row < b.row;
  });
  std::vector<KeyPlace> all = std::move(standard);
  all.insert(all.end(), special.begin(), special.end());
  for (std::size_t i = 0; i < all.size(); ++i) all[i].number = static_cast<int>(i);
  // Adding or removing a key in rows() needs kKeyCount changed with it, or every call ends in this
  // exception.
  if (all.size() != static_cast<std::size_t>(kKeyCount))
    throw std::logic_error("keyboard layout must hold 83 keys");
  return all;
}

KeyPlace key_place(int n) {
  if (n < 0 || n >= kKeyCount)
    throw std::out_of_range("key number " + std::to_string(n) + " is not 0..82");
  return keyboard_layout()[static_cast<std::size_t>(n)];
}

std::vector<float> special_key_widths() {
  std::vector<float> w;
  for (const KeyPlace& p : keyboard_layout())
    if (p.special()) w.push_back(p.width);
  return w;
}

BodySize keyboard_body() {
  // Zero works as the starting value because the centred layout has keys on both sides of the
  // origin.
  float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  for (const KeyPlace& p : keyboard_layout()) {
    min_x = std::min(min_x, p.left());
    max_x = std::max(max_x, p.right());
    min_y = std::min(min_y, p.y - 0.5f);
    max_y = std::max(max_y, p.y + 0.5f);
  }
  BodySize b;
  b.margin = 0.5f;
  // Half a unit of margin on each side turns 18 by 6.5 units of keys into a body of 19 by 7.5.
  b.width = (max_x - min_x) + 2 * b.margin;
  b.height = (max_y - min_y) + 2 * b.margin;
  b.depth = 0.7f;
  return b;
}

FaceSize face_size(int n) {
  // The body is asked for by a number of its own and must be caught before key_place, which throws
  // for anything outside 0 to 82.
  if (n == kBodyKeyNumber) {
    const BodySize b = keyboard_body();
    return {static_cast<int>(std::lround(b.width * kBodyTexelsPerUnit)),
            static_cast<int>(std::lround(b.height * kBodyTexelsPerUnit))};
  }
  const KeyPlace p = key_place(n);
  return {static_cast<int>(std::lround(p.width * kFaceTexelsPerUnit)), kFaceTexelsPerUnit};
}

std::string width_suffix(float width) {
  // Whole quarters allow an exact switch instead of comparing floats: 1.75 gives 7, that is 1 with
  // remainder 3, hence 1_75u; 6.5 gives 26, hence 6_5u; a whole width has no fraction, as in 1u.
  const long quarters = std::lround(width * 4);
  std::string s = std::to_string(quarters / 4);
  switch (quarters % 4) {
    case 1:
      s += "_25";
      break;
    case 2:
      s += "_5";
      break;
    case 3:
      s += "_75";
      break;
    default:
      break;
  }
  return s + "u";
}

}  // namespace game
