/*
 * Passes key images from the calling thread to one worker through two queues under one mutex. save
 * fills jobs_, run takes jobs from the front and writes them with the lock released, and take_done
 * empties done_. In a build without the worker, save writes directly and fills done_ itself.
 */
#include "painting/face_saver.h"

#include <utility>

#include "progress/progress.h"

namespace game {

// Without threads (a browser build without them) every write happens at once in save().
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool kWorker = false;
#else
constexpr bool kWorker = true;
#endif

FaceSaver::FaceSaver(const ks::DataFolder& folder) : folder_(folder.path(), log_) {
  log_.echo = false;
  if (!folder.refusal().empty()) folder_.refuse_writes(folder.refusal());
  // The worker starts last, once any refusal is in place, because write uses folder_ without the
  // lock.
  if (kWorker) thread_ = std::thread([this] { run(); });
}

FaceSaver::~FaceSaver() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FaceSaver::save(int n, std::string suffix, ks::TexturePtr face) {
  Job job{n, std::move(suffix), std::move(face)};
  if (!kWorker) {
    Done d = write(job);
    std::lock_guard lock(mutex_);
    done_.push_back(std::move(d));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void FaceSaver::wait() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: run removes a job before writing it, and busy_ covers that time.
  idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

std::vector<FaceSaver::Done> FaceSaver::take_done() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

// On the worker (the log and the encoder are its own while it runs).
FaceSaver::Done FaceSaver::write(Job& job) {
  Done d;
  d.key = job.key;
  log_.clear();
  d.ok = save_key_image(folder_, job.key, job.suffix, *job.face, encoder_);
  for (const ks::Log::Line& l : log_.lines()) d.errors.push_back(l.text);
  d.face = std::move(job.face);
  return d;
}

void FaceSaver::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing is left to write
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    Done d = write(job);
    lock.lock();
    // The result is stored before idle_ is signalled, so a caller back from wait finds it with
    // take_done.
    done_.push_back(std::move(d));
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace game
