// Assets loaded from the assets/ folder, cached by path for the engine's lifetime.
// Loaders for each kind of asset are given by the backend that understands the format
// (PNG textures by the image codec, clips by audio, meshes by the renderer), so this store
// itself knows no file format.
#pragma once

#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>

namespace ks {

class AssetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AssetStore {
 public:
  explicit AssetStore(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }
  // Full path of an asset; refuses paths that would leave the assets folder.
  std::filesystem::path resolve(const std::string& relative) const;

  template <class T>
  using Loader =
      std::function<std::shared_ptr<T>(const std::filesystem::path& file, const std::string& name)>;
  template <class T>
  void set_loader(Loader<T> loader) {
    loaders_[std::type_index(typeid(T))] = std::move(loader);
  }
  template <class T>
  bool has_loader() const {
    return loaders_.count(std::type_index(typeid(T))) != 0;
  }
  // The asset at `relative` (cached); throws AssetError when it is missing or bad.
  template <class T>
  std::shared_ptr<T> get(const std::string& relative) {
    const auto key = std::make_pair(std::type_index(typeid(T)), relative);
    if (auto it = cache_.find(key); it != cache_.end())
      return std::any_cast<std::shared_ptr<T>>(it->second);
    auto lit = loaders_.find(std::type_index(typeid(T)));
    if (lit == loaders_.end()) throw AssetError("no loader for assets like " + relative);
    auto& loader = std::any_cast<Loader<T>&>(lit->second);
    std::shared_ptr<T> asset = loader(resolve(relative), relative);
    if (!asset) throw AssetError("cannot load asset " + relative);
    cache_[key] = asset;
    return asset;
  }
  // Puts an asset made in code under a name (generated meshes, test textures).
  template <class T>
  void put(const std::string& name, std::shared_ptr<T> asset) {
    cache_[std::make_pair(std::type_index(typeid(T)), name)] = std::move(asset);
  }
  void clear_cache() { cache_.clear(); }
  // Calls f on every cached asset of type T.
  template <class T, class F>
  void for_each(F&& f) const {
    for (const auto& [key, asset] : cache_)
      if (key.first == std::type_index(typeid(T)))
        f(*std::any_cast<const std::shared_ptr<T>&>(asset));
  }

 private:
  std::filesystem::path root_;
  std::map<std::type_index, std::any> loaders_;
  std::map<std::pair<std::type_index, std::string>, std::any> cache_;
};

}  // namespace ks
