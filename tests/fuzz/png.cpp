// Key image files: the bytes of a key's image file go through the loader the keyboard and
// the painting use (read from the data folder, then the PNG decoder). Whatever they are,
// the loader gives either a decoded face of the template's size or the template.
//
// The decoder checks every chunk's CRC, so most mutated files would stop at the first
// chunk. The mutator below therefore fixes up the CRCs of half of the files it makes, so
// the changes inside chunks (sizes, colour types, palettes, image data) reach the decoder.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/log.h"
#include "platform/files.h"
#include "platform/png.h"
#include "progress/progress.h"
#include "support.h"

#include <zlib.h>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Rewrites the CRC of every whole chunk after the signature.
void fix_crcs(std::uint8_t* data, std::size_t size) {
  std::size_t at = 8;
  while (at + 12 <= size) {
    const std::uint32_t length = get32(data + at);
    if (length > size - at - 12) break;
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, data + at + 4, static_cast<uInt>(length) + 4));
    std::uint8_t* out = data + at + 8 + length;
    out[0] = static_cast<std::uint8_t>(crc >> 24);
    out[1] = static_cast<std::uint8_t>(crc >> 16);
    out[2] = static_cast<std::uint8_t>(crc >> 8);
    out[3] = static_cast<std::uint8_t>(crc);
    at += std::size_t{length} + 12;
  }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  if (seed & 1) fix_crcs(data, size);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ks::Log log;
  static ks::DataFolder folder(fuzz::scratch_dir(), log);
  static const auto templ = std::make_shared<ks::Texture>(8, 8, true);
  static ks::Textures textures;
  log.echo = false;
  log.clear();
  fuzz::write_file(folder.path() / game::key_image_name(5, "@2"), data, size);
  const ks::TexturePtr face = game::load_key_image(folder, 5, "@2", templ, log, textures);
  if (!face) std::abort();
  if (face == templ) {
    if (log.lines().size() != 1) std::abort();  // exactly one line says why
    return 0;
  }
  // A face of another size is scaled to the template's, with one line saying so.
  const int w = face->width(), h = face->height();
  if (w != templ->width() || h != templ->height() || log.lines().size() > 1) std::abort();
  if (face->pixels().size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    std::abort();
  return 0;
}
