// Components that record the calls they get, for tests of the frame order.
#pragma once

#include <string>
#include <vector>

#include "engine/engine.h"

namespace test {

struct CallLog {
  std::vector<std::string> calls;
  void add(std::string s) { calls.push_back(std::move(s)); }
  // Calls that begin with prefix, in order.
  std::vector<std::string> with_prefix(const std::string& prefix) const;
};

class Probe : public ks::Component {
 public:
  CallLog* log = nullptr;
  std::string label = "p";
  ks::ObjRef target;  // a reference to another object (for remap tests)
  int counter = 0;

  void awake() override { add("awake"); }
  void on_enable() override { add("on_enable"); }
  void on_disable() override { add("on_disable"); }
  void start() override { add("start"); }
  void update() override { add("update"); }
  void late_update() override { add("late_update"); }
  void fixed_update() override { add("fixed_update"); }
  void on_destroy() override { add("on_destroy"); }

 private:
  void add(const char* what) {
    if (log != nullptr) log->add(label + "." + what);
  }
};

// Registers Probe under the name "Probe" with settings label, target, counter.
void register_probe(ks::Engine& engine);

// Path of the test data folder (tests/data) and of the real assets.
std::string test_data_dir();
std::string source_dir();

}  // namespace test
