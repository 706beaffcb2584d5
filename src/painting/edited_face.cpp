#include "painting/edited_face.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "painting/face_saver.h"
#include "painting/painter.h"
#include "painting/painting_screen.h"
#include "platform/persistence.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "progress/progress.h"

namespace game {

namespace {

// A new texture of the given size holding a copy of src's texels (src is drawn into the
// top-left corner when the sizes differ, the rest stays transparent).
ks::TexturePtr copy_into_size(ks::Textures& textures, const ks::Texture& src, int w, int h) {
  if (src.width() == w && src.height() == h) return textures.copy(src);
  auto t = textures.make(w, h, true);
  for (int y = 0; y < std::min(h, src.height()); ++y)
    for (int x = 0; x < std::min(w, src.width()); ++x) t->set_pixel(x, y, src.get_pixel(x, y));
  return t;
}

}  // namespace

int EditedFace::key_number() const {
  int n = -1;
  const std::size_t at = image_name.find('@');
  const std::string head = image_name.substr(0, at);
  std::from_chars(head.data(), head.data() + head.size(), n);
  return n;
}

std::string EditedFace::suffix() const {
  const std::size_t at = image_name.find('@');
  return at == std::string::npos ? std::string() : image_name.substr(at);
}

EditedFace::EditedFace() = default;
EditedFace::~EditedFace() = default;

void EditedFace::start() {
  file_path = ks::persistence(engine()).folder().path().string() + "//" + image_name;
  saver_ = std::make_unique<FaceSaver>(ks::persistence(engine()).folder());
  start_routine(load_face());
  if (auto* r = object().get<ks::MeshRenderer>()) r->mat().color = {1, 1, 1, 1};
  painting_screen = scene().find_component<PaintingScreen>();
}

void EditedFace::show(const ks::TexturePtr& tex, bool enable_renderer) {
  working_face = tex;
  if (auto* r = object().get<ks::MeshRenderer>()) {
    r->mat().main_texture = tex;
    if (enable_renderer) r->set_enabled(true);
  }
}

ks::Routine EditedFace::load_face() {
  co_await ks::wait_end_of_frame();
  ks::Persistence& p = ks::persistence(engine());
  const std::string name = key_image_name(key_number(), suffix());
  if (!stock_face) {
    engine().log().error("painting: key " + image_name + " has no stock face to paint on");
    co_return;
  }
  if (!p.folder().exists(name)) {
    show(copy_into_size(engine().textures(), *stock_face, width, height), true);
    working_face->upload();
    co_await ks::wait_end_of_frame();
    show(working_face, true);
  } else {
    // A file that cannot be read or decoded gives the stock face (logged by the loader);
    // the first commit then replaces the file with a good one.
    ks::TexturePtr loaded = load_key_image(p.folder(), key_number(), suffix(), stock_face,
                                           engine().log(), engine().textures());
    if (loaded == stock_face)
      loaded = copy_into_size(engine().textures(), *stock_face, width, height);
    loaded->upload();
    show(loaded, true);
  }
  // The stock face is read again only by a reset: its texels (2.3 MB for the body) are made
  // again from its image then.
  stock_face->release_texels();
  // The loaded face is the history's first state.
  if (painting_screen && painting_screen->painter)
    painting_screen->painter->history.push(*working_face);
}

bool EditedFace::save_file() {
  if (!working_face) return false;
  ks::Persistence& p = ks::persistence(engine());
  return save_key_image(p.folder(), key_number(), suffix(), *working_face, p.encoder());
}

void EditedFace::auto_save() {
  if (!working_face) return;
  ks::TexturePtr copy = std::move(spare_);
  if (copy && copy->width() == working_face->width() && copy->height() == working_face->height())
    *copy = *working_face;  // into the texels it has
  else
    copy = engine().textures().copy(*working_face);
  auto_save(std::move(copy));
}

void EditedFace::auto_save(ks::TexturePtr unchanging_face) {
  if (!unchanging_face) return;
  if (!saver_) {
    // Not started (no folder known yet): nothing to save into.
    return;
  }
  saver_->save(key_number(), suffix(), std::move(unchanging_face));
}

void EditedFace::handle_finished_saves() {
  if (!saver_) return;
  bool saved = false;
  for (FaceSaver::Done& d : saver_->take_done()) {
    for (const std::string& line : d.errors) engine().log().error(line);
    saved = saved || d.ok;
    if (d.face && d.face.use_count() == 1) spare_ = std::move(d.face);
  }
  if (!saved) return;
  // After the file, never before it: the store's entry follows the face on the disk.
  const auto now =
      std::chrono::system_clock::time_point(std::chrono::seconds(engine().clock().unix_seconds()));
  write_count_back_time(ks::prefs(engine()), now);
  engine().collect_garbage();
}

void EditedFace::wait_for_saves() {
  if (!saver_) return;
  saver_->wait();
  handle_finished_saves();
}

void EditedFace::update() {
  handle_finished_saves();
}

void EditedFace::on_destroy() {
  // The scene ends only once every face asked for is on the disk.
  wait_for_saves();
  saver_.reset();
  spare_.reset();
}

void EditedFace::fill(ks::Color color) {
  start_routine(fill_when_confirmed(color));
}
void EditedFace::save_and_finish() {
  start_routine(save_when_confirmed());
}
void EditedFace::restore_stock_face() {
  start_routine(restore_when_confirmed());
}

ks::Routine EditedFace::save_when_confirmed() {
  while (painting_screen && painting_screen->confirmation == kConfirmAsked)
    co_await ks::wait_end_of_frame();
  if (!painting_screen || painting_screen->confirmation != kConfirmYes) co_return;
  wait_for_saves();  // the file is written here and now, after every earlier save
  if (is_saved || !save_file()) {
    // The file stays as it was (saves replace it whole or not at all) and the face stays
    // paintable; the player is told and may try again.
    if (!is_saved) {
      engine().log().error("painting: the face of key " + image_name + " could not be saved");
      painting_screen->show_save_failed();
    }
    painting_screen->confirmation = kConfirmDone;
    co_return;
  }
  is_saved = true;
  for (ks::Collider* c : object().get_all<ks::Collider>()) c->set_enabled(false);
  painting_screen->face_saved();
  co_await ks::wait_end_of_frame();
  if (painting_screen) painting_screen->confirmation = kConfirmDone;
}

// A declined fill or reset changes nothing: no history entry, no save. A confirmed one
// commits the new face like a stroke.
ks::Routine EditedFace::fill_when_confirmed(ks::Color color) {
  while (painting_screen && painting_screen->confirmation == kConfirmAsked)
    co_await ks::wait_end_of_frame();
  if (!painting_screen || painting_screen->confirmation != kConfirmYes || is_saved) co_return;
  auto t = engine().textures().make(width, height, true);
  const ks::Rgba8 c = ks::to_rgba8(color);
  for (ks::Rgba8& p : t->pixels()) p = c;
  t->upload();
  show(t, true);
  co_await ks::wait_end_of_frame();
  if (!painting_screen) co_return;
  painting_screen->confirmation = kConfirmDone;
  if (painting_screen->painter) painting_screen->painter->commit_face();
}

ks::Routine EditedFace::restore_when_confirmed() {
  while (painting_screen && painting_screen->confirmation == kConfirmAsked)
    co_await ks::wait_end_of_frame();
  if (!painting_screen || painting_screen->confirmation != kConfirmYes || is_saved || !stock_face)
    co_return;
  wait_for_saves();  // no earlier save may land after the delete
  delete_key_image(ks::persistence(engine()).folder(), key_number(), suffix());
  ks::TexturePtr t = copy_into_size(engine().textures(), *stock_face, width, height);
  stock_face->release_texels();
  t->upload();
  show(t, false);
  co_await ks::wait_end_of_frame();
  if (!painting_screen) co_return;
  painting_screen->confirmation = kConfirmDone;
  if (painting_screen->painter) painting_screen->painter->commit_face();
}

void register_edited_face(ks::Engine& engine) {
  engine.register_component<EditedFace>("EditedFace")
      .settings(KS_FIELDS(EditedFace, stock_face, width, height, image_name))
      .states(KS_FIELDS(EditedFace, working_face, file_path, painting_screen, is_saved))
      .methods(KS_FIELDS(EditedFace, save_and_finish, restore_stock_face));
}

}  // namespace game
