#include "painting/tex2d_lib.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "painting/face_saver.h"
#include "painting/painter.h"
#include "painting/painter_ui.h"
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

int Tex2D_Lib::key_number() const {
  int n = -1;
  const std::size_t at = img_name.find('@');
  const std::string head = img_name.substr(0, at);
  std::from_chars(head.data(), head.data() + head.size(), n);
  return n;
}

std::string Tex2D_Lib::suffix() const {
  const std::size_t at = img_name.find('@');
  return at == std::string::npos ? std::string() : img_name.substr(at);
}

Tex2D_Lib::Tex2D_Lib() = default;
Tex2D_Lib::~Tex2D_Lib() = default;

void Tex2D_Lib::start() {
  file_address = ks::persistence(engine()).folder().path().string() + "//" + img_name;
  saver_ = std::make_unique<FaceSaver>(ks::persistence(engine()).folder());
  start_routine(GetTexture());
  if (auto* r = object().get<ks::MeshRenderer>()) r->mat().color = {1, 1, 1, 1};
  m_Painter_UI = scene().find_component<Painter_UI>();
}

void Tex2D_Lib::show(const ks::TexturePtr& tex, bool enable_renderer) {
  map_tex_2d = tex;
  if (auto* r = object().get<ks::MeshRenderer>()) {
    r->mat().main_texture = tex;
    if (enable_renderer) r->set_enabled(true);
  }
}

ks::Routine Tex2D_Lib::GetTexture() {
  co_await ks::wait_end_of_frame();
  ks::Persistence& p = ks::persistence(engine());
  const std::string name = key_image_name(key_number(), suffix());
  if (!temp_map_tex_2d) {
    engine().log().error("painting: key " + img_name + " has no stock face to paint on");
    co_return;
  }
  if (!p.folder().exists(name)) {
    show(copy_into_size(engine().textures(), *temp_map_tex_2d, wide, height), true);
    map_tex_2d->upload();
    co_await ks::wait_end_of_frame();
    show(map_tex_2d, true);
  } else {
    // A file that cannot be read or decoded gives the stock face (logged by the loader);
    // the first commit then replaces the file with a good one.
    ks::TexturePtr loaded = load_key_image(p.folder(), key_number(), suffix(), temp_map_tex_2d,
                                           engine().log(), engine().textures());
    if (loaded == temp_map_tex_2d)
      loaded = copy_into_size(engine().textures(), *temp_map_tex_2d, wide, height);
    loaded->upload();
    show(loaded, true);
  }
  // The stock face is read again only by a reset: its texels (2.3 MB for the body) are made
  // again from its image then.
  temp_map_tex_2d->release_texels();
  // The loaded face is the history's first state.
  if (m_Painter_UI && m_Painter_UI->m_Painter) m_Painter_UI->m_Painter->history.push(*map_tex_2d);
}

bool Tex2D_Lib::save_file() {
  if (!map_tex_2d) return false;
  ks::Persistence& p = ks::persistence(engine());
  return save_key_image(p.folder(), key_number(), suffix(), *map_tex_2d, p.encoder());
}

void Tex2D_Lib::Auto_Save() {
  if (!map_tex_2d) return;
  ks::TexturePtr copy = std::move(spare_);
  if (copy && copy->width() == map_tex_2d->width() && copy->height() == map_tex_2d->height())
    *copy = *map_tex_2d;  // into the texels it has
  else
    copy = engine().textures().copy(*map_tex_2d);
  Auto_Save(std::move(copy));
}

void Tex2D_Lib::Auto_Save(ks::TexturePtr unchanging_face) {
  if (!unchanging_face) return;
  if (!saver_) {
    // Not started (no folder known yet): nothing to save into.
    return;
  }
  saver_->save(key_number(), suffix(), std::move(unchanging_face));
}

void Tex2D_Lib::handle_finished_saves() {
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

void Tex2D_Lib::wait_for_saves() {
  if (!saver_) return;
  saver_->wait();
  handle_finished_saves();
}

void Tex2D_Lib::update() {
  handle_finished_saves();
}

void Tex2D_Lib::on_destroy() {
  // The scene ends only once every face asked for is on the disk.
  wait_for_saves();
  saver_.reset();
  spare_.reset();
}

void Tex2D_Lib::Recolor(ks::Color clr) {
  start_routine(Do_Recolor(clr));
}
void Tex2D_Lib::Save_Action() {
  start_routine(Do_Save_Action());
}
void Tex2D_Lib::Reset_Old_Image() {
  start_routine(Do_Reset_Old_Image());
}

ks::Routine Tex2D_Lib::Do_Save_Action() {
  while (m_Painter_UI && m_Painter_UI->ensure_type == 0) co_await ks::wait_end_of_frame();
  if (!m_Painter_UI || m_Painter_UI->ensure_type != 1) co_return;
  wait_for_saves();  // the file is written here and now, after every earlier save
  if (is_saved || !save_file()) {
    // The file stays as it was (saves replace it whole or not at all) and the face stays
    // paintable; the player is told and may try again.
    if (!is_saved) {
      engine().log().error("painting: the face of key " + img_name + " could not be saved");
      m_Painter_UI->Show_Save_Failed();
    }
    m_Painter_UI->ensure_type = -1;
    co_return;
  }
  is_saved = true;
  for (ks::Collider* c : object().get_all<ks::Collider>()) c->set_enabled(false);
  m_Painter_UI->Face_Saved();
  co_await ks::wait_end_of_frame();
  if (m_Painter_UI) m_Painter_UI->ensure_type = -1;
}

// A declined fill or reset changes nothing: no history entry, no save. A confirmed one
// commits the new face like a stroke.
ks::Routine Tex2D_Lib::Do_Recolor(ks::Color clr) {
  while (m_Painter_UI && m_Painter_UI->ensure_type == 0) co_await ks::wait_end_of_frame();
  if (!m_Painter_UI || m_Painter_UI->ensure_type != 1 || is_saved) co_return;
  auto t = engine().textures().make(wide, height, true);
  const ks::Rgba8 c = ks::to_rgba8(clr);
  for (ks::Rgba8& p : t->pixels()) p = c;
  t->upload();
  show(t, true);
  co_await ks::wait_end_of_frame();
  if (!m_Painter_UI) co_return;
  m_Painter_UI->ensure_type = -1;
  if (m_Painter_UI->m_Painter) m_Painter_UI->m_Painter->Finish_Draw_Action();
}

ks::Routine Tex2D_Lib::Do_Reset_Old_Image() {
  while (m_Painter_UI && m_Painter_UI->ensure_type == 0) co_await ks::wait_end_of_frame();
  if (!m_Painter_UI || m_Painter_UI->ensure_type != 1 || is_saved || !temp_map_tex_2d) co_return;
  wait_for_saves();  // no earlier save may land after the delete
  delete_key_image(ks::persistence(engine()).folder(), key_number(), suffix());
  ks::TexturePtr t = copy_into_size(engine().textures(), *temp_map_tex_2d, wide, height);
  temp_map_tex_2d->release_texels();
  t->upload();
  show(t, false);
  co_await ks::wait_end_of_frame();
  if (!m_Painter_UI) co_return;
  m_Painter_UI->ensure_type = -1;
  if (m_Painter_UI->m_Painter) m_Painter_UI->m_Painter->Finish_Draw_Action();
}

void register_tex2d_lib(ks::Engine& engine) {
  engine.register_component<Tex2D_Lib>("Tex2D_Lib")
      .setting("temp_map_tex_2d", &Tex2D_Lib::temp_map_tex_2d)
      .state("map_tex_2d", &Tex2D_Lib::map_tex_2d)
      .setting("wide", &Tex2D_Lib::wide)
      .setting("height", &Tex2D_Lib::height)
      .setting("img_name", &Tex2D_Lib::img_name)
      .state("file_address", &Tex2D_Lib::file_address)
      .state("m_Painter_UI", &Tex2D_Lib::m_Painter_UI)
      .state("is_saved", &Tex2D_Lib::is_saved)
      .method("Save_Action", &Tex2D_Lib::Save_Action)
      .method("Reset_Old_Image", &Tex2D_Lib::Reset_Old_Image);
}

}  // namespace game
