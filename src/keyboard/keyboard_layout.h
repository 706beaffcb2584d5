// The keyboard's layout as data: where each of the 83 collectable keys sits, how wide it is,
// what its stock face says, and the size of the keyboard body around them.
//
// The keyboard's local frame (the frame of the keys group's object, where the key places
// live): x to the right and y up as the player sees the board, z away from the player. The
// board faces -z: a camera at negative z looking along +z sees it from the front, and a key
// gathering 10 units along -z before it slots in (its return flight) comes from the
// player's side. One unit is one key pitch; a standard key is 1 x 1 unit.
//
// The key meshes are modelled with their face towards their own +z and the key templates
// carry the rotation (0, 180, 0), so on the board the faces look along -z at the player,
// and an answer key turned to (0, 180, 0) in the world faces a camera behind it at -z.
//
// Key numbers: 0..71 are the standard 1-unit keys, row by row from the top, each row from
// left to right (the navigation and arrow keys at the right belong to the row they are
// in). 72..82 are the 11 wider keys, ordered by the x of their centre, left to right; keys
// whose centres have the same x come in row order from the top. 83 is the keyboard body.
// The 68 keys 0..67 that questions use all have clearly different legends; the look-alikes
// (Fn next to the function keys, the arrows next to the up arrow) are 68..71.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace game {

inline constexpr int kStandardKeyCount = 72;
inline constexpr int kSpecialKeyCount = 11;
inline constexpr int kKeyCount = kStandardKeyCount + kSpecialKeyCount;  // 83 collectable
inline constexpr int kBodyKeyNumber = 83;
inline constexpr int kQuestionKeyCount = 68;  // questions draw from 0..67
// Texels of a stock face per unit of key width; every face is this many texels high.
inline constexpr int kFaceTexelsPerUnit = 256;
// Texels of the keyboard body's face per unit of its width and height.
inline constexpr int kBodyTexelsPerUnit = 64;

// How a key's stock face is coloured.
enum class KeyStyle {
  alpha,     // letters, digits and symbols: the light cap colour
  modifier,  // function, navigation, arrow and modifier keys: the grey cap colour
  accent     // Esc and Enter: the warm accent colour
};

struct KeyPlace {
  int number = 0;      // key number
  std::string id;      // short lowercase name: "esc", "f5", "q", "shift_left", ...
  std::string legend;  // UTF-8; a '\n' separates an upper and a lower legend
  float x = 0, y = 0;  // centre in the keyboard's local frame (z = 0)
  float width = 1;     // in units; the height is always 1
  int row = 0;         // 0 = the function row at the top, 5 = the space bar row
  KeyStyle style = KeyStyle::alpha;

  bool special() const { return number >= kStandardKeyCount; }
  float left() const { return x - width * 0.5f; }
  float right() const { return x + width * 0.5f; }
};

// The 83 key places in key-number order (element n is key n).
std::vector<KeyPlace> keyboard_layout();
// Key n's place, 0 <= n < 83; throws std::out_of_range otherwise.
KeyPlace key_place(int n);

// Width in units of each special key 72..82 (the layout's widths, in key order).
std::vector<float> special_key_widths();

// The keyboard body: its top face (the face with texture 83) is width x height units,
// centred on the keyboard's origin, with the key area's margin around the outermost keys.
struct BodySize {
  float width = 0, height = 0;  // top face, units
  float margin = 0;             // from the outermost key edges to the top face's edge
  float depth = 0;              // thickness of the case along z
};
BodySize keyboard_body();

// Size in texels of key n's stock face: 256 per unit of width x 256 for keys 0..82, the
// body's top face at 64 texels per unit for 83. Throws std::out_of_range for other n.
struct FaceSize {
  int width = 0, height = 0;
};
FaceSize face_size(int n);

// File-name part for a key width: "1u", "1_5u", "1_75u", "2_25u", "6_5u".
std::string width_suffix(float width);

}  // namespace game
