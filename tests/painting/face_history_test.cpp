// The undo history's storage: every state gives back exactly the face pushed, whatever is
// dropped around it, and a state keeps only the tiles its commit changed.
#include <gtest/gtest.h>

#include "painting/face_history.h"

namespace {

using game::FaceHistory;
constexpr std::size_t kTileBytes = FaceHistory::kTile * FaceHistory::kTile * 4;

// A face whose every texel differs from its neighbours, so a misplaced tile shows.
ks::TexturePtr numbered(int w, int h, std::uint8_t seed) {
  auto p = std::make_shared<ks::Texture>(w, h);
  ks::Texture& t = *p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      t.set_pixel(x, y,
                  {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), seed,
                   static_cast<std::uint8_t>(x * 7 + y * 3)});
  return p;
}

bool same(const ks::Texture& a, const ks::Texture& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         std::equal(a.pixels().begin(), a.pixels().end(), b.pixels().begin());
}

// 70 x 45: edge tiles of 6 and 13 texels on the right and at the bottom.
TEST(FaceHistory, EveryStateGivesBackItsFaceAfterDropsAtEitherEnd) {
  ks::Textures textures;
  FaceHistory h;
  std::vector<ks::TexturePtr> faces;
  const ks::TexturePtr fp = numbered(70, 45, 1);
  ks::Texture& f = *fp;
  f.name = "face";
  for (int i = 0; i < 8; ++i) {
    // Each state changes a texel in a different tile, the last ones in the edge tiles.
    f.set_pixel((i * 23) % 70, (i * 17) % 45, {255, 0, static_cast<std::uint8_t>(i), 255});
    if (i == 7) f.set_pixel(69, 44, {9, 9, 9, 9});
    faces.push_back(ks::copy_texture(f));
    h.push(f);
  }
  ASSERT_EQ(h.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const ks::TexturePtr t = h.face(i, textures);
    EXPECT_TRUE(same(*t, *faces[i])) << "state " << i;
    EXPECT_EQ(t->name, "face");
    EXPECT_TRUE(t->mip_maps());
  }
  h.drop_first();
  h.drop_first();
  h.keep_first(4);  // states 2..5 of the pushes
  ASSERT_EQ(h.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(same(*h.face(i, textures), *faces[i + 2]));
  // A state pushed after the drops shares with the last one kept, not the ones forgotten.
  f = *faces[5];
  f.set_pixel(0, 0, {1, 1, 1, 1});
  h.push(f);
  EXPECT_TRUE(same(*h.face(4, textures), f));
  ks::Texture out(70, 45);
  h.write(1, out);
  EXPECT_TRUE(same(out, *faces[3]));
  ks::Texture wrong(45, 70);
  EXPECT_THROW(h.write(1, wrong), std::invalid_argument);
}

TEST(FaceHistory, AStateKeepsOnlyTheTilesItsCommitChanged) {
  FaceHistory h;
  const ks::TexturePtr fp = numbered(256, 128, 2);  // 8 x 4 whole tiles
  ks::Texture& f = *fp;
  h.push(f);
  EXPECT_EQ(h.texel_bytes(), 256u * 128 * 4);
  f.set_pixel(40, 40, {0, 0, 0, 0});  // one tile
  h.push(f);
  EXPECT_EQ(h.texel_bytes(), 256u * 128 * 4 + kTileBytes);
  f.set_pixel(31, 0, {0, 0, 0, 0});  // two tiles, at the corner of four
  f.set_pixel(32, 0, {0, 0, 0, 0});
  h.push(f);
  EXPECT_EQ(h.texel_bytes(), 256u * 128 * 4 + 3 * kTileBytes);
  h.push(f);  // nothing changed: nothing new
  EXPECT_EQ(h.texel_bytes(), 256u * 128 * 4 + 3 * kTileBytes);
  // Forgetting states frees the tiles only they held.
  h.keep_first(2);
  EXPECT_EQ(h.texel_bytes(), 256u * 128 * 4 + kTileBytes);
  const std::weak_ptr<const FaceHistory::State> first = h.state(0);
  h.drop_first();
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(h.texel_bytes(), 256u * 128 * 4) << "the one-tile state shares the rest";
}

TEST(FaceHistory, AFaceOfOneColourCostsOneTileOfEachSize) {
  ks::Textures textures;
  FaceHistory h;
  h.push(*numbered(70, 45, 3));
  ks::Texture filled(70, 45);
  for (ks::Rgba8& p : filled.pixels()) p = {10, 20, 30, 255};
  h.push(filled);
  // Whole tiles, the right column (6 wide), the bottom row (13 high) and the corner.
  EXPECT_EQ(h.texel_bytes(), 70u * 45 * 4 + (32 * 32 + 6 * 32 + 32 * 13 + 6 * 13) * 4u);
  EXPECT_TRUE(same(*h.face(1, textures), filled));
  EXPECT_TRUE(same(*h.face(0, textures), *numbered(70, 45, 3)));
  // A face of another size shares nothing with the state before and is given back whole.
  const ks::TexturePtr other = numbered(33, 31, 4);
  h.push(*other);
  EXPECT_TRUE(same(*h.face(2, textures), *other));
}

}  // namespace
