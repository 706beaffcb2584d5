// libpng at its default settings, encoding a texture into memory: the yardstick the key
// image saves are measured against (bench_png_save, bench_painting).
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

#include "engine/texture.h"

namespace ks_bench {

// Gives back the whole PNG file as bytes, or an empty vector if libpng reports an error while
// encoding.
inline std::vector<std::uint8_t> libpng_default(const ks::Texture& tex) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so this must be set before the calls below that
  // can fail.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // Encoded data arrives in pieces; the I/O pointer carries `out`, and each piece is appended in
  // order.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, tex.width(), tex.height(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_bytep> rows(static_cast<std::size_t>(tex.height()));
  auto* base = reinterpret_cast<png_bytep>(const_cast<ks::Rgba8*>(tex.pixels().data()));
  // Rows are packed without padding, four bytes a pixel: at width 512, row 2 starts at byte 4096.
  for (int y = 0; y < tex.height(); ++y)
    rows[y] = base + static_cast<std::size_t>(y) * tex.width() * 4;
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace ks_bench
