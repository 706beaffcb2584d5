/*
 * Checks the PNG encoder and decoder against two independent readers, libpng and stb_image, by
 * bringing every result to one comparable form, a size plus RGBA texels. Generated textures go
 * through the encoder and must come back exactly. Files in other formats are made with libpng, and
 * broken files are made by patching bytes of a good one and, where the checksum must not be what
 * fails, recomputing it. The fixture's log takes part in the checks: good input leaves it empty,
 * and refused input adds exactly one line.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include "painted_face.h"
#include "platform/png.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ks::Rgba8;
using ks::Texture;

// Returns a copy, so a later change to the texture does not alter an image already taken from it.
std::vector<Rgba8> texels(const Texture& t) {
  return {t.pixels().begin(), t.pixels().end()};
}

// The size takes part in the comparison, so a 2 x 3 image differs from a 3 x 2 one with the same
// texels in the same order.
struct Image {
  int w = 0, h = 0;
  std::vector<Rgba8> px;
  friend bool operator==(const Image&, const Image&) = default;
};

Image image_of(const Texture& t) {
  return {t.width(), t.height(), texels(t)};
}

// Uses libpng's simplified API in its two required steps: the first call reads the header and
// fills in the size, then the wanted format is set and the second call converts the rows.
// PNG_IMAGE_SIZE counts bytes here, so a 17 x 5 image gives 340, or 85 texels of four bytes.
std::optional<Image> decode_libpng(const Bytes& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return std::nullopt;
  img.format = PNG_FORMAT_RGBA;
  Image out{static_cast<int>(img.width), static_cast<int>(img.height), {}};
  out.px.resize(PNG_IMAGE_SIZE(img) / 4);
  if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// The last argument, 4, makes stb expand any file to RGBA; n receives the file's own channel count
// and is not used. The buffer belongs to stb, so it is copied before being released with
// stbi_image_free.
std::optional<Image> decode_stb(const Bytes& png) {
  int w = 0, h = 0, n = 0;
  stbi_uc* data = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
  if (data == nullptr) return std::nullopt;
  Image out{w, h, std::vector<Rgba8>(static_cast<std::size_t>(w) * h)};
  std::memcpy(out.px.data(), data, out.px.size() * 4);
  stbi_image_free(data);
  return out;
}

// The target starts as 1 x 1, so for any larger image the right size can only have come from the
// decoder.
std::optional<Image> decode_ours(const Bytes& png, ks::Log& log) {
  Texture t(1, 1);
  if (!ks::decode_png(png, t, log, "test image")) return std::nullopt;
  return image_of(t);
}

// One 32-bit draw fills one texel, lowest byte first: 0x04030201 gives r 1, g 2, b 3, a 4. The
// standard fixes the sequence of mt19937, so a seed gives the same image on every platform. Alpha
// can be 0 above a non-zero colour, which means exact comparison also requires hidden colours to
// be kept.
std::shared_ptr<Texture> noise(int w, int h, std::uint32_t seed) {
  auto t = std::make_shared<Texture>(w, h);
  std::mt19937 rng(seed);
  for (auto& p : t->pixels()) {
    const auto v = rng();
    p = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  }
  return t;
}

class PngTest : public ::testing::Test {
 protected:
  // With echo off the lines are still recorded, and the tests count them through lines().
  PngTest() { log.echo = false; }
  ks::Log log;
};

TEST_F(PngTest, EncodedImagesDecodeExactlyWithEveryDecoder) {
  struct Case {
    const char* name;
    std::shared_ptr<Texture> tex;
  };
  // Covers single texels, odd row lengths and both sides at exactly kMaxPngSide, which must still
  // be accepted; one texel more is refused in the bad input test below.
  const Case cases[] = {
      {"1 x 1", noise(1, 1, 1)},
      {"odd sizes", noise(17, 5, 2)},
      {"one tall column", noise(1, 300, 3)},
      {"largest width", noise(ks::kMaxPngSide, 2, 4)},
      {"largest height", noise(2, ks::kMaxPngSide, 5)},
      {"incompressible", noise(256, 256, 6)},
      {"painted face", ks_test::painted_face(512, 512, 3)},
      {"all transparent", std::make_shared<Texture>(64, 32)},
  };
  ks::PngEncoder encoder;  // one encoder for all: its kept state must not leak between images
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes png = encoder.encode(*c.tex);
    ASSERT_FALSE(png.empty());
    const Image want = image_of(*c.tex);
    EXPECT_EQ(decode_ours(png, log), want);
    EXPECT_EQ(decode_libpng(png), want);
    EXPECT_EQ(decode_stb(png), want);
    EXPECT_EQ(ks::encode_png(*c.tex), png) << "the one-off encoder writes the same bytes";
  }
  EXPECT_TRUE(log.lines().empty());
}

// Rows given bottom-up (a frame as OpenGL reads it back), alpha made opaque or kept: the
// image is the one those rows show from the top.
TEST_F(PngTest, RowsInMemoryEncodeTheImageTheyShowFromTheTop) {
  ks::PngEncoder encoder;
  for (const auto& [w, h] : {std::pair{1, 1}, {17, 5}, {256, 256}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const auto tex = noise(w, h, 11);  // alpha anywhere in 0..255
    // The same texels in memory from the bottom row up.
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    // Row y goes to place h - 1 - y. For 17 x 5 a row is 68 bytes, so the top row lands at byte
    // 272 and the bottom row at 0.
    std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(h));
    const auto* texels = reinterpret_cast<const std::uint8_t*>(tex->pixels().data());
    for (int y = 0; y < h; ++y)
      std::memcpy(&bottom_up[row * static_cast<std::size_t>(h - 1 - y)],
                  texels + row * static_cast<std::size_t>(y), row);
    const auto stride = static_cast<std::ptrdiff_t>(row);
    // The data pointer names the image's top row, which is the last one in memory, and the
    // negative stride walks back from there: start 272 and stride -68 for 17 x 5.
    const ks::RgbaRows from_top{bottom_up.data() + stride * (h - 1), -stride, w, h, false};
    Bytes png;
    ASSERT_TRUE(encoder.encode(from_top, png));
    EXPECT_EQ(png, ks::encode_png(*tex)) << "the same file as the texture's";

    // Only alpha may change: the expected image keeps the colours as they were, neither blended
    // nor multiplied by the old alpha.
    Texture opaque = *tex;
    for (auto& p : opaque.pixels()) p.a = 255;
    ks::RgbaRows made_opaque = from_top;
    made_opaque.opaque = true;
    // png still holds the previous file here, so this also requires encode to replace the buffer's
    // contents rather than append to them.
    ASSERT_TRUE(encoder.encode(made_opaque, png));
    EXPECT_EQ(decode_ours(png, log), image_of(opaque));
    EXPECT_EQ(decode_libpng(png), image_of(opaque));
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PngTest, EmptyTextureIsNotEncoded) {
  ks::PngEncoder encoder;
  // Starts with stale bytes, so the test can see that a refused encode empties the output.
  std::vector<std::uint8_t> out{1, 2, 3};
  EXPECT_FALSE(encoder.encode(Texture(0, 0), out));
  EXPECT_TRUE(out.empty());
  // One zero side is enough to make a texture empty.
  EXPECT_TRUE(encoder.encode_kept(Texture(0, 5)).empty());
}

// PNGs from another encoder, in the formats a hand-made file may use, are read as RGBA8.
TEST_F(PngTest, DecodesOtherEncodersFiles) {
  const auto face = ks_test::painted_face(96, 80, 9);
  for (const png_uint_32 format : std::initializer_list<png_uint_32>{
           PNG_FORMAT_RGBA, PNG_FORMAT_RGB, PNG_FORMAT_GRAY, PNG_FORMAT_GA,
           PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP}) {
    SCOPED_TRACE(format);
    const Bytes face_png = ks::encode_png(*face);
    png_image src{};
    src.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&src, face_png.data(), face_png.size()));
    // Must follow the begin call, which sets the format to the file's own; the new value asks
    // libpng to convert while reading.
    src.format = format;
    const bool mapped = (format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    Bytes converted(PNG_IMAGE_SIZE(src));
    // Only the colour-mapped format has a palette; the others pass a null pointer for it.
    Bytes cmap(mapped ? PNG_IMAGE_COLORMAP_SIZE(src) : 0);
    void* cmap_ptr = mapped ? cmap.data() : nullptr;
    ASSERT_TRUE(png_image_finish_read(&src, nullptr, converted.data(), 0, cmap_ptr));
    png_alloc_size_t size = 0;
    // Asks for the size only; the write below then fills a buffer of that size and reports how
    // much it used.
    ASSERT_TRUE(png_image_write_get_memory_size(src, size, 0, converted.data(), 0, cmap_ptr));
    Bytes other(size);
    ASSERT_TRUE(
        png_image_write_to_memory(&src, other.data(), &size, 0, converted.data(), 0, cmap_ptr));
    other.resize(size);
    // Without this check two failed decodes would both be nullopt and compare as equal. The
    // expected image is libpng's reading of the converted file, not the face, because the
    // conversion may already have dropped alpha or colour.
    ASSERT_NE(decode_libpng(other), std::nullopt);
    EXPECT_EQ(decode_ours(other, log), decode_libpng(other));
  }
  EXPECT_TRUE(log.lines().empty());
}

// 16-bit samples are read as their high byte.
TEST_F(PngTest, DecodesSixteenBitImages) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = 5;
  img.height = 3;
  img.format = PNG_FORMAT_LINEAR_Y;  // 16-bit grey, no alpha
  std::vector<png_uint_16> grey(15);
  // Multiplying by 257 repeats a byte in both halves: i = 14 gives 238 * 257 = 61166, or 0xEEEE,
  // whose high byte is 238. With 15 samples i * 17 stays below 256.
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<png_uint_16>(i * 17 * 257);
  png_alloc_size_t size = 0;
  ASSERT_TRUE(png_image_write_get_memory_size(img, size, 0, grey.data(), 0, nullptr));
  Bytes png(size);
  ASSERT_TRUE(png_image_write_to_memory(&img, png.data(), &size, 0, grey.data(), 0, nullptr));
  png.resize(size);
  // Offset 24 follows the 8-byte signature, the chunk's length and type, and the width and height,
  // four bytes each.
  ASSERT_EQ(png[24], 16) << "bit depth in the header";
  const auto decoded = decode_ours(png, log);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->w, 5);
  ASSERT_EQ(decoded->h, 3);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const auto v = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(decoded->px[i], (Rgba8{v, v, v, 255})) << i;
  }
}

// Sets a big-endian 32-bit value at `at` and recomputes the CRC of the chunk starting at
// `chunk` with `length` data bytes.
void poke32(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}
// `chunk` is the offset of the length field. The CRC covers the type and the data but not the
// length, hence the start at +4 and the four extra bytes. For the header chunk at 8 with 13 data
// bytes it covers 17 bytes from 12 and is stored at 29.
void reseal(Bytes& b, std::size_t chunk, std::size_t length) {
  const auto crc = static_cast<std::uint32_t>(
      ::crc32(0, b.data() + chunk + 4, static_cast<unsigned>(length + 4)));
  poke32(b, chunk + 8 + length, crc);
}

TEST_F(PngTest, BadInputLeavesTheTextureAloneWithOneLogLine) {
  const Bytes good = ks::encode_png(*ks_test::painted_face(64, 64, 2));
  struct Case {
    std::string name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"no bytes", {}},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"signature only", Bytes(good.begin(), good.begin() + 8)},
  };
  // Cut short anywhere, up to and including a missing end chunk.
  for (std::size_t cut = 9; cut < good.size(); cut += (cut < 60 ? 1 : 97)) {
    // Cuts fall at each byte from 9 to 60, through the header and into what follows, then every 97
    // bytes.
    cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut)});
  }
  // The end chunk has no data, so it is 12 bytes: length, type and CRC.
  cases.push_back({"end chunk missing", Bytes(good.begin(), good.end() - 12)});
  {
    Bytes b = good;
    b[60] ^= 0x55;  // inside the image data: its CRC no longer matches
    cases.push_back({"damaged data", b});
  }
  {
    Bytes b = good;
    b[60] ^= 0x55;
    // The image data chunk starts at 33, after 8 bytes of signature and 25 of header chunk. Its
    // data length is the rest of the file less its own 12 bytes of framing and the 12 of the end
    // chunk.
    reseal(b, 33, b.size() - 33 - 12 - 12);  // CRC fixed, so the deflate stream is what fails
    cases.push_back({"damaged stream", b});
  }
  // One past the limit on either side, a texel count that does not fit 32 bits, and a zero side.
  for (auto [w, h] : {std::pair{4097u, 1u}, {1u, 4097u}, {100000u, 100000u}, {0u, 5u}}) {
    Bytes b = good;
    poke32(b, 16, w);
    poke32(b, 20, h);
    // Renews the header's CRC, so the size itself has to be the reason for the refusal.
    reseal(b, 8, 13);
    cases.push_back({"size " + std::to_string(w) + " x " + std::to_string(h), b});
  }
  // A real oversized image, not just a doctored header.
  cases.push_back({"real 4097 x 1", ks::encode_png(Texture(ks::kMaxPngSide + 1, 1))});

  const auto face = ks_test::painted_face(8, 8, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Texture t = *face;
    t.take_dirty();
    const std::uint64_t uploads = t.upload_count();
    log.clear();
    EXPECT_FALSE(ks::decode_png(c.bytes, t, log, "key image '12@1'"));
    // Fatal on failure, because the next check indexes the first line.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].text.find("key image '12@1'"), std::string::npos)
        << log.lines()[0].text;
    EXPECT_EQ(image_of(t), image_of(*face));
    EXPECT_EQ(t.upload_count(), uploads);
  }
  // The undamaged file decodes, so the refusals above come from the damage and not from the file
  // it was made of.
  EXPECT_TRUE(ks::decode_png(good, *std::make_shared<Texture>(), log, "x"));
}

TEST_F(PngTest, DecodedImageReplacesSizeAndIsMarkedForUpload) {
  const auto face = ks_test::painted_face(40, 24, 4);
  Texture t(512, 512);
  t.take_dirty();
  const std::uint64_t uploads = t.upload_count();
  ASSERT_TRUE(ks::decode_png(ks::encode_png(*face), t, log, "face"));
  EXPECT_EQ(image_of(t), image_of(*face));
  EXPECT_GT(t.upload_count(), uploads);
}

TEST_F(PngTest, DeferredDecodeGivesTheSizeNowAndTheImageOnFirstUse) {
  const auto face = ks_test::painted_face(40, 24, 4);
  const Bytes good = ks::encode_png(*face);
  const ks::TexturePtr t = ks::decode_png_deferred(good, log, "face");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width(), 40);
  EXPECT_EQ(t->height(), 24);
  EXPECT_TRUE(t->mip_maps());
  // Has to come before image_of, which reads the texels and so makes them.
  EXPECT_FALSE(t->texels_made());
  EXPECT_EQ(image_of(*t), image_of(*face));
  EXPECT_TRUE(log.lines().empty());

  const auto size = ks::png_size(good);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 40);
  EXPECT_EQ(size->height, 24);
  // The height ends at byte 24, so 23 bytes are one too few; the 24 zero bytes below are long
  // enough but lack the signature.
  EXPECT_FALSE(ks::png_size(Bytes(good.begin(), good.begin() + 23)));
  EXPECT_FALSE(ks::png_size(Bytes(24, 0)));
}

TEST_F(PngTest, DeferredDecodeRefusesABadHeaderAtOnceAndBadDataAtFirstUse) {
  const Bytes good = ks::encode_png(*ks_test::painted_face(8, 8, 5));
  Bytes oversized = good;
  poke32(oversized, 16, 4097);
  reseal(oversized, 8, 13);
  // No bytes, a signature shifted by one, and a width over the limit with a valid CRC: each can be
  // refused from the header alone, so no texture is returned.
  for (const Bytes& bad : {Bytes{}, Bytes(good.begin() + 1, good.end()), oversized}) {
    log.clear();
    EXPECT_FALSE(ks::decode_png_deferred(bad, log, "texture 'keys/5.png'"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].text.find("texture 'keys/5.png'"), std::string::npos);
  }

  Bytes damaged = good;
  damaged[60] ^= 0x55;  // inside the image data: found only when decoding
  log.clear();
  const ks::TexturePtr t = ks::decode_png_deferred(damaged, log, "texture 'keys/5.png'");
  ASSERT_TRUE(t);
  EXPECT_TRUE(log.lines().empty());
  // This first read runs the decoding, which fails and writes to the log passed in earlier; that
  // log must therefore outlive the texture's first use. The texel reads as transparent black.
  EXPECT_EQ(t->get_pixel(3, 3), Rgba8{});
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].text.find("texture 'keys/5.png'"), std::string::npos);
  EXPECT_EQ(image_of(*t), image_of(Texture(8, 8)));
  // Reading the whole image afterwards adds no second line: the failure is reported once.
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
