// GPU copies of CPU objects (textures, meshes), as a renderer makes them.
//
// A renderer keeps one GpuPool per kind of GPU object. Each CPU object that has a GPU copy
// holds a GpuCopy: the object's name in the pool and a weak reference to the pool. When the
// CPU object dies, its copy is freed through the pool, which counts what is alive. A CPU
// object that outlives its renderer (an asset cached past the backends) finds the pool gone
// and frees nothing; another renderer sees that the copy is not its own and makes a new one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace ks {

class GpuPool {
 public:
  // `free` deletes one GPU object of the pool by name.
  explicit GpuPool(std::function<void(std::uint32_t)> free) : free_(std::move(free)) {}
  void made() { ++live_; }
  void release(std::uint32_t id) {
    if (live_ > 0) --live_;
    if (free_) free_(id);
  }
  // GPU objects made and not yet freed.
  std::size_t live() const { return live_; }

 private:
  std::function<void(std::uint32_t)> free_;
  std::size_t live_ = 0;
};

class GpuCopy {
 public:
  GpuCopy() = default;
  // A copy of a CPU object gets its own GPU copy when it is first drawn: never shared.
  GpuCopy(const GpuCopy&) = delete;
  GpuCopy& operator=(const GpuCopy&) = delete;
  ~GpuCopy() { reset(); }

  std::uint32_t id() const { return id_; }
  // Whether this is a live copy made by `pool`.
  bool in(const std::shared_ptr<GpuPool>& pool) const { return id_ != 0 && pool_.lock() == pool; }
  // Whether this holds a copy whose pool is still there.
  bool alive() const { return id_ != 0 && !pool_.expired(); }
  // Takes the name of a GPU object just made in `pool` (freeing any copy held before).
  void set(std::uint32_t id, const std::shared_ptr<GpuPool>& pool) {
    reset();
    id_ = id;
    pool_ = pool;
    pool->made();
  }
  // Frees the copy (when its pool is still there) and forgets it.
  void reset() {
    if (id_ != 0)
      if (const auto pool = pool_.lock()) pool->release(id_);
    id_ = 0;
    pool_.reset();
  }

 private:
  std::uint32_t id_ = 0;
  std::weak_ptr<GpuPool> pool_;
};

}  // namespace ks
