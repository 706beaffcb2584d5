// The painting scene's memory: scene "2" on the keyboard body's face (1216 x 480, the
// largest face), headless, drawn offscreen (Mesa's llvmpipe on a machine without a GPU) and
// not drawn. Each case runs in a process of its own, so that one case's peak is not
// another's. For each it prints the peak resident memory (VmHWM) once the scene is loaded and
// the whole-keyboard view built, before any stroke, and again after a full undo history:
// as many strokes as the history keeps, each a real stroke (the painter's own stamps along
// a swipe, the finger lifted) committed by the painter at the next physics step and saved.
// The heap columns are what malloc has handed out and not got back; the rest of the
// resident memory is mostly the driver's libraries (see --maps).
//
//   bench_painting_memory                 every case, each in a child process
//   bench_painting_memory drawn|plain     one case in this process (for valgrind --tool=massif
//                                         or heaptrack)
//   --strokes=N                           N strokes instead of a full history
//   --maps                                the resident memory of each mapped library too
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/runner.h"
#include "engine/assets.h"
#include "game/register.h"
#include "keyboard/keyboard_layout.h"
#include "navigation/scenes.h"
#include "painting/edited_face.h"
#include "painting/painter.h"
#include "platform/prefs.h"
#include "platform/render.h"

namespace {

// A field of /proc/self/status in MB (VmHWM: the peak resident memory, VmRSS: the present).
double status_mb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::stod(line.substr(n + 1)) / 1024.0;
  return -1;
}

struct Figures {
  double peak = 0, rss = 0, heap = 0;  // heap: the bytes malloc has handed out and not got back
};

Figures now() {
  const struct mallinfo2 m = mallinfo2();
  return {status_mb("VmHWM"), status_mb("VmRSS"),
          static_cast<double>(m.uordblks + m.hblkhd) / 1048576.0};
}

// The resident memory of each mapped file (and of the anonymous memory) now, largest first,
// on the error stream: what the driver's libraries cost beside the heap.
void print_maps() {
  std::ifstream f("/proc/self/smaps");
  std::string line, name;
  std::map<std::string, long> kb;
  while (std::getline(f, line)) {
    const std::size_t dash = line.find('-');
    if (dash != std::string::npos && dash < 17 &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      std::istringstream is(line);
      std::string range, perms, offset, dev, inode;
      is >> range >> perms >> offset >> dev >> inode;
      std::getline(is, name);
      name.erase(0, name.find_first_not_of(' '));
      if (name.empty()) name = "[anonymous]";
    } else if (line.rfind("Rss:", 0) == 0) {
      kb[name] += std::stol(line.substr(4));
    }
  }
  std::vector<std::pair<long, std::string>> v;
  for (const auto& [n, k] : kb) v.emplace_back(k, n);
  std::sort(v.rbegin(), v.rend());
  for (std::size_t i = 0; i < v.size() && i < 12; ++i)
    std::fprintf(stderr, "  %8.1f MB  %s\n", static_cast<double>(v[i].first) / 1024.0,
                 v[i].second.c_str());
}

// One case; prints "peak rss heap" before the strokes, the same after them, and the
// history's entries, on one line.
int run_case(bool render, int strokes, bool maps) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("ks_bench_paint_memory_" + std::to_string(::getpid()) + (render ? "_gl" : ""));
  std::filesystem::create_directories(dir);
  const int key = game::kBodyKeyNumber;
  {
    ks::Log log;
    auto store = ks::PrefStore::open(ks::prefs_path(dir), log);
    store->set_int("now_key_num", key);
    store->set_int(std::to_string(key), 1);
  }
  Figures before, after;
  std::size_t entries = 0;
  {
    ks::RunOptions o;
    o.headless = true;
    o.data_dir = dir;
    o.scene = game::kPaintingScene;
    o.render = render;
    ks::Runner runner(o, game::register_components);
    runner.engine().log().echo = false;
    runner.step(100);  // the face loaded and the whole-keyboard view built
    auto& painter = *runner.engine().scene().find_component<game::Painter>();
    auto& lib = *runner.engine().scene().find_component<game::EditedFace>();
    before = now();
    if (maps) print_maps();
    if (strokes < 0) strokes = painter.max_undo_steps + 1;
    painter.brush_size = 35;
    for (int i = 0; i < strokes; ++i) {
      // A swipe across the face, a little lower each time, in six segments (one a frame),
      // then the lift: the painter commits it at the next physics step.
      const ks::TexturePtr face = lib.working_face;
      const float W = static_cast<float>(face->width()), H = static_cast<float>(face->height());
      const float y0 = 0.1f + 0.8f * static_cast<float>(i) / static_cast<float>(strokes);
      ks::Vec2 at{0.05f, y0};
      for (int s = 1; s <= 6; ++s) {
        const ks::Vec2 to{0.05f + 0.15f * static_cast<float>(s),
                          y0 + 0.08f * std::sin(static_cast<float>(s + i))};
        const float d = std::hypot((to.x - at.x) * W, (to.y - at.y) * H);
        const int n = static_cast<int>(d / (35 * 0.1f)) + 1;
        ++painter.segments_started;
        painter.is_stroking = true;
        painter.start_routine(painter.stamp_segment(n, at, (to - at) / static_cast<float>(n),
                                                    painter.segments_started, face));
        runner.step();
        at = to;
      }
      painter.is_stroking = false;
      painter.waiting_for_commit = true;
      for (int k = 0; k < 10 && painter.waiting_for_commit; ++k) runner.step();
      runner.step();
    }
    lib.wait_for_saves();
    runner.step();
    after = now();
    entries = static_cast<std::size_t>(painter.undo_steps + painter.redo_steps + 1);
  }
  std::filesystem::remove_all(dir);
  std::printf("%.1f %.1f %.1f %.1f %.1f %.1f %zu\n", before.peak, before.rss, before.heap,
              after.peak, after.rss, after.heap, entries);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int strokes = -1;
  bool maps = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--strokes=", 0) == 0)
      strokes = std::stoi(a.substr(10));
    else if (a == "--maps")
      maps = true;
    else if (a == "drawn" || a == "plain")
      only = a;
  }
  if (!only.empty()) return run_case(only == "drawn", strokes, maps);

  std::printf(
      "Scene \"2\" on the keyboard body's face (1216 x 480), peak resident memory (VmHWM), "
      "each case in a process of its own:\n");
  std::printf("  %-22s %12s %12s %12s %12s %12s %9s\n", "case", "peak before", "heap before",
              "peak after", "rss after", "heap after", "entries");
  for (const char* c : {"plain", "drawn"}) {
    int fd[2];
    if (pipe(fd) != 0) return 1;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(fd[1], 1);
      close(fd[0]);
      const int rc = run_case(std::string(c) == "drawn", strokes, maps);
      std::fflush(stdout);
      _exit(rc);
    }
    close(fd[1]);
    char buf[512] = {};
    std::size_t got = 0;
    for (ssize_t r; (r = read(fd[0], buf + got, sizeof buf - 1 - got)) > 0;)
      got += static_cast<std::size_t>(r);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double pb, rb, hb, pa, ra, ha;
    std::size_t n;
    if (std::sscanf(buf, "%lf %lf %lf %lf %lf %lf %zu", &pb, &rb, &hb, &pa, &ra, &ha, &n) != 7) {
      std::printf("  %s: the case failed (%s)\n", c, buf);
      return 1;
    }
    std::printf("  %-22s %9.1f MB %9.1f MB %9.1f MB %9.1f MB %9.1f MB %9zu\n",
                std::string(c) == "drawn" ? "drawn (offscreen GL)" : "not drawn", pb, hb, pa, ra,
                ha, n);
  }
  return 0;
}
