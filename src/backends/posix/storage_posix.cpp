// The file system is the durable store itself: files are flushed where they are written.
#include "platform/storage.h"

namespace ks {

void storage_written() {}

bool storage_busy() {
  return false;
}

StorageBatch::StorageBatch() = default;
StorageBatch::~StorageBatch() = default;

void storage_replaced() {}

bool storage_folder_renames() {
  return true;
}

}  // namespace ks
