// The keys of a run as their BoardKey components, in key-number order (the run keeps their
// objects), and the answer key's.
#pragma once

#include <vector>

#include "board/board_key.h"
#include "run/run_controller.h"

namespace test {

inline std::vector<ks::Ref<game::BoardKey>> board_keys(const game::RunController& run) {
  std::vector<ks::Ref<game::BoardKey>> out;
  for (const ks::ObjRef& o : run.state().keys)
    out.emplace_back(o ? o->get<game::BoardKey>() : nullptr);
  return out;
}

inline ks::Ref<game::BoardKey> answer_board_key(const game::RunController& run) {
  const ks::ObjRef& o = run.state().answer_key;
  return o ? o->get<game::BoardKey>() : nullptr;
}

}  // namespace test
