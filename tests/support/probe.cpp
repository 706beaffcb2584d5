/*
 * Gives tests a log filter that keeps call order, a Probe component whose label, target and
 * counter can be set by name, and the paths of the test data.
 */
#include "support/probe.h"

namespace test {

std::vector<std::string> CallLog::with_prefix(const std::string& prefix) const {
  std::vector<std::string> out;
  // rfind from position 0 can match only at the start, so an empty prefix keeps every call.
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

void register_probe(ks::Engine& engine) {
  engine.register_component<Probe>("Probe")
      .setting("label", &Probe::label)
      .setting("target", &Probe::target)
      .setting("counter", &Probe::counter);
}

std::string source_dir() {
  return KS_TEST_SOURCE_DIR;
}
std::string test_data_dir() {
  return source_dir() + "/tests/data";
}

}  // namespace test
