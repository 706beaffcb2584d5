// PNG encoding and decoding of textures.
//
// Texture row 0 is the image's first (top) row; texels are RGBA8 with straight alpha.
//
// The encoder is built for saving a painted face after every stroke without costing a
// frame: it writes an RGBA8, non-interlaced PNG with the Up filter on every row and the
// whole image in one IDAT chunk, compressed by libdeflate. Keep one PngEncoder and reuse
// it: the compressor and the row buffer live between saves.
//
// The decoder (libspng) accepts any standard PNG up to kMaxPngSide x kMaxPngSide and turns
// it into RGBA8 (palette, grey, 16-bit and tRNS transparency converted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/log.h"
#include "engine/texture.h"

struct libdeflate_compressor;

namespace ks {

inline constexpr int kMaxPngSide = 4096;

// RGBA8 rows in memory, as an image to encode: the top row starts at `top`, each row below
// it `stride` bytes on (negative for rows kept bottom-up, as OpenGL reads a frame back).
// `opaque`: every alpha is written as 255, whatever the memory holds.
struct RgbaRows {
  const std::uint8_t* top = nullptr;
  std::ptrdiff_t stride = 0;
  int width = 0, height = 0;
  bool opaque = false;
};

class PngEncoder {
 public:
  // libdeflate level 1 (fastest) to 12 (smallest).
  static constexpr int kDefaultLevel = 2;
  explicit PngEncoder(int level = kDefaultLevel);
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // Encodes the texture into out (its old contents are replaced; its capacity is reused).
  // False for an empty texture or when memory runs out; out is then empty.
  bool encode(const Texture& tex, std::vector<std::uint8_t>& out);
  bool encode(const RgbaRows& image, std::vector<std::uint8_t>& out);
  std::vector<std::uint8_t> encode(const Texture& tex);
  // Encodes into the encoder's own buffer, kept between calls so a save allocates nothing;
  // the view is valid until the next call. Empty on failure.
  std::span<const std::uint8_t> encode_kept(const Texture& tex);

 private:
  // A byte buffer whose new bytes are not zeroed first: the rows and the packed data are
  // written over anyway, and a frame's worth of zeroes costs as much as filtering it.
  struct Scratch {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::uint8_t* at_least(std::size_t n);
  };
  libdeflate_compressor* compressor_ = nullptr;
  Scratch filtered_, packed_;
  std::vector<std::uint8_t> kept_;
};

// One-off encoding with a fresh encoder; empty on failure.
std::vector<std::uint8_t> encode_png(const Texture& tex);

// Decodes PNG bytes into the texture, replacing its size and contents, and marks it for
// upload. On failure (no bytes, not a PNG, damaged or truncated data, an image larger than
// kMaxPngSide on either side) returns false, leaves the texture untouched and writes
// exactly one log line that names `what`.
bool decode_png(std::span<const std::uint8_t> bytes, Texture& into, Log& log,
                std::string_view what);

// A texture of the image's size whose texels are decoded on first use (Texture::deferred),
// so only the images a scene draws or reads cost their decoding. The header is checked now:
// when decode_png would refuse it, returns nullptr with one log line naming `what`. Data
// found damaged at first use gets one log line and leaves the texture transparent. The log
// must outlive the texture's first use (the engine's log, for the engine's assets).
TexturePtr decode_png_deferred(std::vector<std::uint8_t> bytes, Log& log, std::string what);

struct PngSize {
  int width = 0, height = 0;
};
// The size in a PNG's header, read without decoding anything; nullopt when the bytes do not
// begin with a PNG signature and header.
std::optional<PngSize> png_size(std::span<const std::uint8_t> bytes);

}  // namespace ks
