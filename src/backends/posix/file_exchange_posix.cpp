// On a desktop the player types the progress file's path.
#include "platform/file_exchange.h"

namespace ks {

std::unique_ptr<FileExchange> device_file_exchange() {
  return std::make_unique<TypedPathExchange>();
}

}  // namespace ks
