/*
 * Turns the typed text into a progress file path, leaves the work to Persistence, and looks up the
 * engine's exchange.
 */
#include "platform/file_exchange.h"

namespace ks {

ProgressResult TypedPathExchange::export_progress(Persistence& persistence,
                                                  const std::string& typed) {
  return persistence.export_progress(typed_progress_file(typed));
}

std::optional<ProgressResult> TypedPathExchange::import_progress(Persistence& persistence,
                                                                 const std::string& typed) {
  // The result comes back within this call, so poll() keeps its default of none here.
  return persistence.import_progress(typed_progress_file(typed));
}

FileExchange& file_exchange(Engine& engine) {
  if (FileExchange* e = engine.backend<FileExchange>()) return *e;
  // The unchecked downcast relies on add_backend returning the very object passed in.
  return static_cast<FileExchange&>(engine.add_backend(device_file_exchange()));
}

}  // namespace ks
