// The file system is the durable store itself: files are flushed where they are written.
#include "platform/storage.h"

namespace ks {

void storage_written() {}

bool storage_busy() {
  return false;
}

}  // namespace ks
