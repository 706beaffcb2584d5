// Frame cost of the renderer, headless on whatever GL the machine has (llvmpipe on a
// machine without a GPU): a keyboard-sized scene of 170 textured, lit cubes seen by a
// perspective camera and a square-band camera, with a few widgets and labels on top, at the
// phone's 1080 x 1920. Each iteration is one whole engine frame, GPU work included; and the
// same scene's frames in which nothing changed, which a window does not draw again.
// Run with SDL_VIDEODRIVER=offscreen when there is no display.
#include <benchmark/benchmark.h>

#include "engine/engine.h"
#include "engine/input.h"
#include "platform/render.h"
#include "platform/widgets.h"

namespace {

struct Scene170 {
  std::unique_ptr<ks::Engine> engine;
  ks::Renderer* renderer = nullptr;

  Scene170(int w, int h, int objects) {
    ks::EngineConfig cfg;
    cfg.screen_width = w;
    cfg.screen_height = h;
    engine = std::make_unique<ks::Engine>(cfg);
    engine->add_backend(std::make_unique<ks::Input>());
    ks::WindowOptions opt;
    opt.headless = true;
    renderer = &ks::attach_renderer(*engine, opt);
    ks::Scene& s = engine->scene();
    auto& cam = s.create_object("cam");
    cam.set_position({0, 8, -14});
    cam.set_local_euler({30, 0, 0});
    cam.add<ks::Camera>();
    auto& sq = s.create_object("square");
    sq.set_position({0, 3, -10});
    auto& c2 = sq.add<ks::Camera>();
    c2.depth = 1;
    c2.viewport = {0, 0.2f, 1, 0.56f};
    auto tex = std::make_shared<ks::Texture>(128, 128, true);
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x)
        tex->set_pixel(
            x, y, {static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 2), 90, 255});
    tex->upload();
    const ks::MeshPtr cube = ks::make_cube_mesh(0.9f);
    for (int i = 0; i < objects; ++i) {
      auto& o = s.create_object("key");
      o.set_position({static_cast<float>(i % 17) - 8.0f, 0, static_cast<float>(i / 17) - 5.0f});
      auto& r = o.add<ks::MeshRenderer>();
      r.mesh = cube;
      r.mat().main_texture = tex;
    }
    for (int i = 0; i < 6; ++i) {
      auto& w = s.create_object("button");
      auto& rt = w.add<ks::RectTransform>();
      rt.anchor_min = rt.anchor_max = {0.5f, 0};
      rt.anchored_position = {0, 150.0f + 160.0f * static_cast<float>(i)};
      rt.size_delta = {500, 120};
      w.add<ks::RawImage>().color = {0.3f, 0.6f, 1, 1};
      w.add<ks::Button>();
      auto& t = w.add<ks::Text>();
      t.text = "看广告视频 " + std::to_string(i);
      t.alignment = ks::TextAlign::middle_center;
    }
  }
};

void BM_Frame(benchmark::State& state) {
  Scene170 scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                 static_cast<int>(state.range(2)));
  scene.engine->run_frame(1.0f / 60);  // first uploads
  double render_ms = 0;
  for (auto _ : state) {
    scene.engine->run_frame(1.0f / 60);
    render_ms += scene.renderer->stats().cpu_ms;
  }
  state.counters["draw_calls"] = scene.renderer->stats().draw_calls;
  state.counters["render_ms"] = render_ms / static_cast<double>(state.iterations());
  state.counters["context_ms"] = scene.renderer->window().creation_ms();
}
BENCHMARK(BM_Frame)
    ->Args({1080, 1920, 170})
    ->Args({540, 960, 170})
    ->Args({1080, 1920, 0})
    ->Args({108, 192, 170})  // few pixels: mostly the CPU's side of the frame
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A window's frame in which nothing changed: what the renderer finds in the scene and the
// frame key, and no drawing (the window keeps its last image).
void BM_UnchangedFrame(benchmark::State& state) {
  Scene170 scene(1080, 1920, static_cast<int>(state.range(0)));
  scene.renderer->set_frame_drawing(ks::FrameDrawing::when_changed);
  scene.engine->run_frame(1.0f / 60);  // drawn once
  double render_ms = 0;
  for (auto _ : state) {
    scene.engine->run_frame(1.0f / 60);
    render_ms += scene.renderer->stats().cpu_ms;
  }
  if (scene.renderer->stats().drawn) state.SkipWithError("an unchanged frame was drawn");
  state.counters["render_ms"] = render_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UnchangedFrame)->Arg(170)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
