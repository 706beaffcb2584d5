// FaceHistory: the undo history of the face being painted, as a list of states, each the
// whole face as it was after a commit. A state is stored as tiles of kTile x kTile texels
// shared with the state before it: a commit keeps only the tiles it changed (a stroke's
// few, not the whole face), and within one state equal neighbouring tiles are kept once (a
// face filled with one colour costs a tile or two). Tiles never change once made; a tile
// goes when no state holds it any more.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/texture.h"

namespace game {

class FaceHistory {
 public:
  static constexpr int kTile = 32;
  struct State;

  // Appends `face` as the last state.
  void push(const ks::Texture& face);
  // Forgets the first state (the oldest).
  void drop_first();
  // Keeps the first n states and forgets the rest.
  void keep_first(std::size_t n);
  void clear() { states_.clear(); }
  std::size_t size() const { return states_.size(); }
  bool empty() const { return states_.empty(); }

  // A new texture holding state i (made through `textures`, with the size, name and mip flag
  // of the face it was taken from).
  ks::TexturePtr face(std::size_t i, ks::Textures& textures) const;
  // Writes state i into `out`, which must have the state's size.
  void write(std::size_t i, ks::Texture& out) const;
  // The state itself, for whoever needs to know when it is gone.
  std::weak_ptr<const State> state(std::size_t i) const { return states_.at(i); }

  // The bytes of texels the states hold, each tile counted once.
  std::size_t texel_bytes() const;

  struct Tile {
    int w = 0, h = 0;
    std::vector<ks::Rgba8> texels;  // rows of w texels
  };
  struct State {
    int width = 0, height = 0;
    bool mip_maps = true;
    std::string name;
    std::vector<std::shared_ptr<const Tile>> tiles;  // row by row, kTile x kTile each
  };

 private:
  std::vector<std::shared_ptr<const State>> states_;
};

}  // namespace game
