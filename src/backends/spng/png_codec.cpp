#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/png.h"

namespace ks {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kFilterUp = 2;
constexpr std::size_t kMaxChunk = 0x7fffffff;  // chunk lengths are 31-bit

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Finishes a chunk whose 4-byte length and type start at `chunk` and whose data of
// `length` bytes follows: writes the length and the CRC of type + data after the data.
void seal_chunk(std::uint8_t* chunk, std::size_t length) {
  put32(chunk, static_cast<std::uint32_t>(length));
  const std::uint32_t crc = libdeflate_crc32(0, chunk + 4, length + 4);
  put32(chunk + 8 + length, crc);
}

}  // namespace

PngEncoder::PngEncoder(int level) : compressor_(libdeflate_alloc_compressor(level)) {}

PngEncoder::~PngEncoder() {
  libdeflate_free_compressor(compressor_);
}

std::vector<std::uint8_t> PngEncoder::encode(const Texture& tex) {
  std::vector<std::uint8_t> out;
  encode(tex, out);
  return out;
}

std::span<const std::uint8_t> PngEncoder::encode_kept(const Texture& tex) {
  encode(tex, kept_);
  return kept_;
}

bool PngEncoder::encode(const Texture& tex, std::vector<std::uint8_t>& out) {
  const auto* texels = reinterpret_cast<const std::uint8_t*>(tex.pixels().data());
  return encode(RgbaRows{texels, static_cast<std::ptrdiff_t>(tex.width()) * 4, tex.width(),
                         tex.height(), false},
                out);
}

std::uint8_t* PngEncoder::Scratch::at_least(std::size_t n) {
  if (size < n) {
    bytes.reset();  // the old buffer goes before the new one comes
    size = 0;
    bytes.reset(new std::uint8_t[n]);  // default-initialised: not zeroed
    size = n;
  }
  return bytes.get();
}

bool PngEncoder::encode(const RgbaRows& image, std::vector<std::uint8_t>& out) {
  out.clear();
  const int w = image.width, h = image.height;
  if (compressor_ == nullptr || w <= 0 || h <= 0 || image.top == nullptr) return false;
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  const std::size_t filtered_size = (row + 1) * static_cast<std::size_t>(h);

  try {
    std::uint8_t* const filtered = filtered_.at_least(filtered_size);
    // Up filter on every row: each byte minus the byte above it (zero above the first row).
    // Flat areas and vertical strokes turn into runs of zeros, which deflate packs well;
    // the loops are simple enough for the compiler to vectorise. An opaque image's alpha
    // is 255 in every row, so its Up difference is 0 below the first row.
    std::uint8_t* dst = filtered;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* cur = image.top + image.stride * y;
      *dst++ = kFilterUp;
      if (y == 0) {
        std::memcpy(dst, cur, row);
        if (image.opaque)
          for (std::size_t i = 3; i < row; i += 4) dst[i] = 255;
      } else {
        const std::uint8_t* above = cur - image.stride;
        for (std::size_t i = 0; i < row; ++i) dst[i] = static_cast<std::uint8_t>(cur[i] - above[i]);
        if (image.opaque)
          for (std::size_t i = 3; i < row; i += 4) dst[i] = 0;
      }
      dst += row;
    }

    // Only the bytes the compressor writes are touched: a frame packs to a small part of
    // its bound.
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor_, filtered_size);
    std::uint8_t* const packed_data = packed_.at_least(bound);
    const std::size_t packed =
        libdeflate_zlib_compress(compressor_, filtered, filtered_size, packed_data, bound);
    if (packed == 0 || packed > kMaxChunk) return false;

    // signature, IHDR chunk (12 + 13), IDAT head (8), data, IDAT CRC (4), IEND chunk (12)
    constexpr std::size_t kIhdrAt = 8, kIdatAt = kIhdrAt + 25, kDataAt = kIdatAt + 8;
    out.resize(kDataAt + packed + 4 + 12);
    std::uint8_t* p = out.data();
    std::memcpy(p, kSignature, 8);

    std::uint8_t* ihdr = p + kIhdrAt;
    std::memcpy(ihdr + 4, "IHDR", 4);
    put32(ihdr + 8, static_cast<std::uint32_t>(w));
    put32(ihdr + 12, static_cast<std::uint32_t>(h));
    ihdr[16] = 8;  // bit depth
    ihdr[17] = 6;  // colour type: RGBA
    ihdr[18] = 0;  // deflate
    ihdr[19] = 0;  // adaptive filtering (per-row filter bytes)
    ihdr[20] = 0;  // not interlaced
    seal_chunk(ihdr, 13);

    std::uint8_t* idat = p + kIdatAt;
    std::memcpy(idat + 4, "IDAT", 4);
    std::memcpy(idat + 8, packed_data, packed);
    seal_chunk(idat, packed);

    std::uint8_t* iend = idat + 12 + packed;
    std::memcpy(iend + 4, "IEND", 4);
    seal_chunk(iend, 0);
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  return true;
}

std::vector<std::uint8_t> encode_png(const Texture& tex) {
  PngEncoder encoder;
  return encoder.encode(tex);
}

namespace {

using SpngCtx = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

// Opens PNG bytes and reads the header, with the checks every decode makes first. Returns
// the decoder, or nullptr with `error` saying why not.
SpngCtx open_png(std::span<const std::uint8_t> bytes, spng_ihdr& ihdr, std::string& error) {
  SpngCtx none(nullptr, &spng_ctx_free);
  if (bytes.empty()) {
    error = "no data";
    return none;
  }
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) {
    error = "not a PNG file";
    return none;
  }
  // Name the size of an oversized image, which the decoder would only call "too wide".
  if (const auto size = png_size(bytes)) {
    if (size->width > kMaxPngSide || size->height > kMaxPngSide) {
      error = "the image is " + std::to_string(size->width) + " x " + std::to_string(size->height) +
              ", larger than " + std::to_string(kMaxPngSide) + " x " + std::to_string(kMaxPngSide);
      return none;
    }
  }
  SpngCtx ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) {
    error = "out of memory";
    return none;
  }
  int rc = spng_set_image_limits(ctx.get(), kMaxPngSide, kMaxPngSide);
  // Bounds what chunks may cost, text chunks that unpack included; an image chunk of the
  // largest image allowed still fits.
  constexpr std::size_t kChunkLimit = std::size_t{128} << 20;
  if (rc == 0) rc = spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit);
  if (rc == 0) rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
  std::size_t size = 0;
  if (rc == 0) rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  if (rc == 0 && size != std::size_t{ihdr.width} * ihdr.height * 4) rc = SPNG_EINTERNAL;
  if (rc != 0) {
    error = spng_strerror(rc);
    return none;
  }
  return ctx;
}

// Decodes the image of an opened PNG into `out`, which holds exactly its texels.
bool decode_image(spng_ctx* ctx, std::span<Rgba8> out, std::string& error) {
  int rc = spng_decode_image(ctx, out.data(), out.size_bytes(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  // Read on to the end chunk, so a file cut short after its image data is refused too.
  if (rc == 0) rc = spng_decode_chunks(ctx);
  if (rc != 0) error = spng_strerror(rc);
  return rc == 0;
}

}  // namespace

std::optional<PngSize> png_size(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return std::nullopt;
  const std::uint32_t w = get32(bytes.data() + 16), h = get32(bytes.data() + 20);
  // A PNG's sides are 31-bit; anything above is no PNG header.
  if (w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
  return PngSize{static_cast<int>(w), static_cast<int>(h)};
}

bool decode_png(std::span<const std::uint8_t> bytes, Texture& into, Log& log,
                std::string_view what) {
  const std::string name = "png: cannot decode " + std::string(what) + ": ";
  std::string error;
  spng_ihdr ihdr{};
  const SpngCtx ctx = open_png(bytes, ihdr, error);
  if (!ctx) {
    log.error(name + error);
    return false;
  }
  std::vector<Rgba8> texels;
  try {
    texels.resize(std::size_t{ihdr.width} * ihdr.height);
  } catch (const std::bad_alloc&) {
    log.error(name + "out of memory");
    return false;
  }
  if (!decode_image(ctx.get(), texels, error)) {
    log.error(name + error);
    return false;
  }
  into.resize(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height));
  std::memcpy(into.pixels().data(), texels.data(), texels.size() * sizeof(Rgba8));
  into.upload();
  return true;
}

TexturePtr decode_png_deferred(std::vector<std::uint8_t> bytes, Log& log, std::string what) {
  std::string error;
  spng_ihdr ihdr{};
  if (!open_png(bytes, ihdr, error)) {
    log.error("png: cannot decode " + what + ": " + error);
    return nullptr;
  }
  auto fill = [bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), &log,
               what = std::move(what)](std::span<Rgba8> out) {
    std::string error;
    spng_ihdr ihdr{};
    const SpngCtx ctx = open_png(*bytes, ihdr, error);
    if (!ctx || !decode_image(ctx.get(), out, error)) {
      std::fill(out.begin(), out.end(), Rgba8{});  // no half-decoded rows
      log.error("png: cannot decode " + what + ": " + error + " (shown transparent)");
    }
  };
  return Texture::deferred(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), true,
                           std::move(fill));
}

}  // namespace ks
