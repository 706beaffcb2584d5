// Textures whose texels are made on first use.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/texture.h"

namespace {

using ks::Rgba8;
using ks::Texture;

struct Deferred {
  int fills = 0;
  ks::TexturePtr tex = Texture::deferred(3, 2, false, [this](std::span<Rgba8> texels) {
    ++fills;
    for (std::size_t i = 0; i < texels.size(); ++i)
      texels[i] = {static_cast<std::uint8_t>(i), 7, 9, 255};
  });
};

TEST(DeferredTexture, KnowsItsSizeAndMakesItsTexelsOnceOnFirstUse) {
  struct Case {
    const char* name;
    std::function<Rgba8(Texture&)> use;  // returns texel (2, 1) as the use sees it
  } cases[] = {
      {"pixels", [](Texture& t) { return t.pixels()[5]; }},
      {"const pixels", [](Texture& t) { return std::as_const(t).pixels()[5]; }},
      {"get_pixel", [](Texture& t) { return t.get_pixel(2, 1); }},
      {"get_block",
       [](Texture& t) {
         return t.get_block({2, 1, 1, 1}).at(0);
       }},
      {"sample", [](Texture& t) { return ks::to_rgba8(t.sample(5.0f / 6, 0.75f)); }},
      {"copy", [](Texture& t) { return Texture(t).get_pixel(2, 1); }},
      {"copy_texture", [](Texture& t) { return ks::copy_texture(t)->get_pixel(2, 1); }},
      {"assigned from",
       [](Texture& t) {
         Texture other(1, 1);
         other = t;
         return other.get_pixel(2, 1);
       }},
      {"set_pixel elsewhere",
       [](Texture& t) {
         t.set_pixel(0, 0, {1, 1, 1, 1});
         return t.get_pixel(2, 1);
       }},
      {"set_block elsewhere",
       [](Texture& t) {
         const Rgba8 one[1] = {{1, 1, 1, 1}};
         t.set_block({0, 0, 1, 1}, one);
         return t.get_pixel(2, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deferred d;
    EXPECT_EQ(d.tex->width(), 3);
    EXPECT_EQ(d.tex->height(), 2);
    EXPECT_FALSE(d.tex->mip_maps());
    d.tex->upload();
    EXPECT_EQ(d.tex->take_dirty(), (std::vector<ks::TexRect>{{0, 0, 3, 2}}));
    EXPECT_FALSE(d.tex->texels_made());
    EXPECT_EQ(d.fills, 0);
    EXPECT_EQ(c.use(*d.tex), (Rgba8{5, 7, 9, 255}));
    EXPECT_TRUE(d.tex->texels_made());
    EXPECT_EQ(d.tex->get_pixel(1, 0), (Rgba8{1, 7, 9, 255}));
    EXPECT_EQ(d.fills, 1);
  }
}

TEST(DeferredTexture, NewContentsReplaceTheTexelsStillToCome) {
  Deferred resized;
  resized.tex->resize(2, 2);
  EXPECT_TRUE(resized.tex->texels_made());
  EXPECT_EQ(resized.tex->get_pixel(1, 1), Rgba8{});
  EXPECT_EQ(resized.fills, 0);

  Deferred assigned;
  const Texture blank(4, 4);
  *assigned.tex = blank;
  EXPECT_EQ(assigned.tex->width(), 4);
  EXPECT_EQ(assigned.tex->get_pixel(2, 1), Rgba8{});
  EXPECT_EQ(assigned.fills, 0);
}

// What changed is kept per band of rows: a stroke across the texture sends the texels
// along it, not the rectangle around it.
TEST(TextureUpload, KeepsWhatChangedPerBandOfRows) {
  using R = std::vector<ks::TexRect>;
  ASSERT_EQ(Texture::kDirtyBand, 32);
  Texture t(300, 128);
  EXPECT_EQ(t.take_dirty(), (R{{0, 0, 300, 128}})) << "a new texture goes whole";
  EXPECT_EQ(t.take_dirty(), R{}) << "then nothing until an upload";
  // Three stamps down a diagonal: each band of 32 rows sends the columns it was painted in.
  const ks::TexRect stamps[] = {{0, 0, 20, 20}, {40, 30, 20, 20}, {80, 60, 20, 20}};
  t.upload(stamps);
  EXPECT_EQ(t.take_dirty(), (R{{0, 0, 60, 32}, {40, 32, 60, 32}, {80, 64, 20, 16}}));
  // Bands one above the other with the same columns go as one rectangle.
  t.upload({5, 31, 10, 2});
  t.upload({5, 33, 10, 1});
  EXPECT_EQ(t.take_dirty(), (R{{5, 31, 10, 3}}));
  t.upload({5, 5, 10, 2});
  t.upload({5, 70, 10, 2});
  EXPECT_EQ(t.take_dirty(), (R{{5, 5, 10, 2}, {5, 70, 10, 2}})) << "not with a band between";
  t.upload({-5, 100, 400, 9});  // clipped to the texture
  EXPECT_EQ(t.take_dirty(), (R{{0, 100, 300, 9}}));
  t.upload({7, 7, 3, 3});
  t.upload();  // the whole texture covers every band
  t.upload({7, 7, 3, 3});
  EXPECT_EQ(t.take_dirty(), (R{{0, 0, 300, 128}}));
  const std::uint64_t uploads = t.upload_count();
  t.upload(stamps);
  EXPECT_EQ(t.upload_count(), uploads + 1) << "one upload of several rectangles";
  t.take_dirty();
  t.upload({0, 0, 0, 5});
  EXPECT_EQ(t.take_dirty(), R{}) << "an empty rectangle changes nothing";
}

TEST(DeferredTexture, ReleasedTexelsAreMadeAgainFromTheSourceUntilSomethingWrites) {
  Deferred d;
  EXPECT_FALSE(d.tex->release_texels()) << "nothing made yet";
  EXPECT_EQ(d.tex->get_pixel(2, 1), (Rgba8{5, 7, 9, 255}));
  d.tex->take_dirty();
  EXPECT_TRUE(d.tex->release_texels());
  EXPECT_FALSE(d.tex->texels_made());
  EXPECT_EQ(d.tex->width(), 3);
  EXPECT_EQ(d.tex->take_dirty(), std::vector<ks::TexRect>{}) << "the GPU copy is still good";
  EXPECT_EQ(d.tex->get_pixel(2, 1), (Rgba8{5, 7, 9, 255}));
  EXPECT_EQ(d.fills, 2);
  // A copy has no source of its own; the original keeps its own.
  const ks::TexturePtr copy = ks::copy_texture(*d.tex);
  EXPECT_FALSE(copy->release_texels());
  EXPECT_TRUE(d.tex->release_texels());
  // Any write makes the texels the only copy: they are never released again.
  struct Write {
    const char* name;
    std::function<void(Texture&)> write;
  };
  const Write writes[] = {
      {"set_pixel",
       [](Texture& t) {
         t.set_pixel(0, 0, {1, 1, 1, 1});
       }},
      {"set_block",
       [](Texture& t) {
         const Rgba8 one[1] = {{1, 1, 1, 1}};
         t.set_block({0, 0, 1, 1}, one);
       }},
      {"pixels",
       [](Texture& t) {
         t.pixels()[0] = {1, 1, 1, 1};
       }},
      {"assignment",
       [](Texture& t) {
         const Texture blank(3, 2, false);
         t = blank;
       }},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.name);
    Deferred e;
    w.write(*e.tex);
    EXPECT_FALSE(e.tex->release_texels());
    EXPECT_TRUE(e.tex->texels_made());
    EXPECT_NE(e.tex->get_pixel(0, 0), (Rgba8{0, 7, 9, 255}));
  }
}

TEST(Textures, CountsTheLiveTexturesItMadeCopiedOrWasGiven) {
  ks::Textures textures;
  ks::TexturePtr made = textures.make(2, 2);
  made->set_pixel(1, 1, {1, 2, 3, 4});
  ks::TexturePtr copy = textures.copy(*made);
  ks::TexturePtr given = textures.add(std::make_shared<Texture>(1, 1));
  const ks::TexturePtr elsewhere = std::make_shared<Texture>(1, 1);  // not made through it
  EXPECT_EQ(textures.live(), 3u);
  EXPECT_EQ(copy->get_pixel(1, 1), (Rgba8{1, 2, 3, 4}));
  EXPECT_EQ(textures.add(nullptr), nullptr);
  EXPECT_EQ(textures.live(), 3u) << "nothing is no texture";
  copy.reset();
  EXPECT_EQ(textures.live(), 2u);
  // Many that die at once: the list drops them as it grows, the count stays exact.
  for (int i = 0; i < 1000; ++i) textures.make(1, 1);
  std::vector<ks::TexturePtr> kept;
  for (int i = 0; i < 100; ++i) kept.push_back(textures.make(1, 1));
  EXPECT_EQ(textures.live(), 102u);
  kept.clear();
  made.reset();
  given.reset();
  EXPECT_EQ(textures.live(), 0u);
}

}  // namespace
