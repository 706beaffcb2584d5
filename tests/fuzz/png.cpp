// Key image files: the bytes of a key's image file go through the loader the keyboard and
// the painting use (read from the data folder, then the PNG decoder). Whatever they are,
// the loader gives either a decoded face of a sane size or the template.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/png.h"
#include "progress/progress.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ks::Log log;
  static ks::DataFolder folder(fuzz::scratch_dir(), log);
  static const auto templ = std::make_shared<ks::Texture>(8, 8, true);
  log.echo = false;
  log.clear();
  fuzz::write_file(folder.path() / game::key_image_name(5, "@2"), data, size);
  const ks::TexturePtr face = game::load_key_image(folder, 5, "@2", templ, log);
  if (!face) std::abort();
  if (face == templ) {
    if (log.lines().size() != 1) std::abort();  // exactly one line says why
    return 0;
  }
  const int w = face->width(), h = face->height();
  if (w < 1 || h < 1 || w > ks::kMaxPngSide || h > ks::kMaxPngSide) std::abort();
  if (face->pixels().size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    std::abort();
  return 0;
}
