// FaceSaver: writes key image files off the frame, on a thread of its own. The faces are
// encoded and written in the order they were given, each with the data folder's atomic
// replace (a temporary file, flushed, renamed over the old one), so a kill at any moment
// leaves the old face or the new one whole. The caller hears of each finished write in a
// later frame (take_done) and only then writes what belongs after it in the store, so the
// store never runs ahead of the file. Destroying the saver waits for every write.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "engine/texture.h"
#include "platform/files.h"
#include "platform/png.h"

namespace game {

class FaceSaver {
 public:
  // Writes into the folder of `folder`, and refuses what it refuses (a folder whose store
  // cannot keep writes saves no face).
  explicit FaceSaver(const ks::DataFolder& folder);
  ~FaceSaver();
  FaceSaver(const FaceSaver&) = delete;
  FaceSaver& operator=(const FaceSaver&) = delete;

  // Queues face to be saved as the key image of key n of the set with this suffix, with
  // save_key_image (the save that the kill tests of the store cover). Nothing may change the
  // face afterwards (a history entry, or a copy made for this).
  void save(int n, std::string suffix, ks::TexturePtr face);
  // Waits until every queued face has been written (or has failed).
  void wait();

  struct Done {
    int key = -1;
    bool ok = false;
    std::vector<std::string> errors;  // the folder's log lines of a failed write
    ks::TexturePtr face;              // handed back, so the main thread lets it go
  };
  // The writes finished since the last call, in the order they were queued.
  std::vector<Done> take_done();

 private:
  struct Job {
    int key;
    std::string suffix;
    ks::TexturePtr face;
  };
  Done write(Job& job);
  void run();

  ks::Log log_;  // the worker's own: the engine's log belongs to the main thread
  ks::DataFolder folder_;
  ks::PngEncoder encoder_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Job> jobs_;
  std::vector<Done> done_;
  bool busy_ = false, stop_ = false;
  std::thread thread_;
};

}  // namespace game
