// EditedFace: the face of the key being painted. It loads the working texture from the key
// image file (or an editable copy of the stock face), hands the first copy to the undo
// history, saves the face after every committed edit, and carries out the three actions of
// the menu that wait for the confirmation dialog: fill with one colour, save and end
// painting, bring back the stock face.
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/texture.h"

namespace game {

class FaceSaver;
class PaintingScreen;

class EditedFace : public ks::Component {
 public:
  ks::TexturePtr stock_face;    // the stock face, never changed
  ks::TexturePtr working_face;  // the working texture, on the key's material
  std::int32_t width = 512;     // size of working textures made from scratch
  std::int32_t height = 512;
  std::string image_name;  // key number followed by the keyboard suffix
  std::string file_path;   // the key image file, for logs and dumps
  ks::Ref<PaintingScreen> painting_screen;
  // Set by a confirmed save that reached the file: the key is done, and its face stays as
  // saved until the player leaves the scene.
  bool is_saved = false;

  EditedFace();
  ~EditedFace() override;
  void start() override;
  void update() override;
  void on_destroy() override;

  void fill(ks::Color color);
  void save_and_finish();
  void restore_stock_face();
  ks::Routine fill_when_confirmed(ks::Color color);
  ks::Routine save_when_confirmed();
  ks::Routine restore_when_confirmed();
  // Saves the working texture to the key image file. The file is written off the frame, in
  // the order of the saves; "count_back_time" follows each write once it is on the disk.
  void auto_save();
  // The same with a face that nothing changes any more (a history entry): no copy is made.
  void auto_save(ks::TexturePtr unchanging_face);
  // Waits until every save asked for is on the disk (or has failed) and handles it.
  void wait_for_saves();

  // The key number and suffix that image_name is made of.
  int key_number() const;
  std::string suffix() const;

 private:
  ks::Routine load_face();
  // Makes tex the working texture and shows it on the key.
  void show(const ks::TexturePtr& tex, bool enable_renderer);
  bool save_file();
  void handle_finished_saves();
  std::unique_ptr<FaceSaver> saver_;
  // A face the saver has written and handed back, nobody else's: the next save's copy goes
  // into its texels instead of new memory.
  ks::TexturePtr spare_;
};

void register_edited_face(ks::Engine& engine);

}  // namespace game
