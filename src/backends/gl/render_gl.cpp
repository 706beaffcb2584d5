// The OpenGL renderer: frame buffer, shaders, GPU copies of meshes and textures, and the
// drawing of a frame's DrawList (draw_list.h): the camera passes and the widget pass. What
// is drawn, and in which order, the list says; nothing here walks the scene.
#include <SDL.h>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "backends/gl/gl_api.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/assets.h"
#include "engine/output_file.h"
#include "platform/draw_list.h"
#include "platform/png.h"
#include "platform/render.h"
#include "platform/text.h"

namespace ks {

namespace {

// Levels 1 and up of a mip-mapped texture, made on the CPU with a 2 x 2 box filter, down to
// 1 x 1. glGenerateMipmap would make the same, but llvmpipe (the software driver of headless
// runs) does it with blits whose shaders it compiles on first use: a few hundred milliseconds
// in the first frame that shows a mip-mapped texture.
struct MipChain {
  int width = 0, height = 0;               // of level 0
  std::vector<std::vector<Rgba8>> levels;  // levels[k] is level k + 1
};

// Level `out` (nw x nh) from level `src` (w x h) in the texel rectangle r of `out`.
void box_filter(const Rgba8* src, int w, int h, Rgba8* out, int nw, TexRect r) {
  for (int y = r.y; y < r.y + r.h; ++y) {
    const Rgba8* r0 = src + static_cast<std::size_t>(std::min(2 * y, h - 1)) * w;
    const Rgba8* r1 = src + static_cast<std::size_t>(std::min(2 * y + 1, h - 1)) * w;
    Rgba8* dst = out + static_cast<std::size_t>(y) * nw + r.x;
    int x = r.x;
#if defined(__SSE2__)
    // Two texels of the level at a time: four of each source row, summed per channel in
    // 16 bits, (sum + 2) / 4 as below. With w >= 2 no column of them needs the clamp.
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    for (; w >= 2 && x + 2 <= r.x + r.w; x += 2, dst += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x));
      // Texels 0, 1 and 2, 3 of the four, both rows added.
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      // Each pair's two texels added: the low four lanes of each.
      const __m128i pair_lo = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
      const __m128i pair_hi = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
      const __m128i sums = _mm_unpacklo_epi64(pair_lo, pair_hi);
      const __m128i avg = _mm_srli_epi16(_mm_add_epi16(sums, two), 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(avg, zero));
    }
#endif
    for (; x < r.x + r.w; ++x) {
      const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
      auto avg = [&](std::uint8_t Rgba8::*c) {
        return static_cast<std::uint8_t>((r0[x0].*c + r0[x1].*c + r1[x0].*c + r1[x1].*c + 2) / 4);
      };
      *dst++ = {avg(&Rgba8::r), avg(&Rgba8::g), avg(&Rgba8::b), avg(&Rgba8::a)};
    }
  }
}

// Sends the rectangle r of a level whose texels are `texels` (rows of `row` texels).
void sub_image(int level, TexRect r, int row, const Rgba8* texels) {
  glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.x);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, r.y);
  glTexSubImage2D(GL_TEXTURE_2D, level, r.x, r.y, r.w, r.h, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

TexRect bounds(TexRect a, TexRect b) {
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

// The rectangles of the next level (nw x nh) whose 2 x 2 blocks meet the rectangles `rs` of
// this one, given in rows of increasing y. Neighbours whose joint rectangle costs little more
// than the two apart become one (on the small levels a stroke's bands are a few texels each),
// so the count of uploads falls level by level.
void next_level_rects(std::vector<TexRect>& rs, int nw, int nh) {
  std::size_t n = 0;
  for (const TexRect& r : rs) {
    const int x0 = std::min(r.x / 2, nw - 1), y0 = std::min(r.y / 2, nh - 1);
    const int x1 = std::min((r.x + r.w + 1) / 2, nw), y1 = std::min((r.y + r.h + 1) / 2, nh);
    const TexRect d{x0, y0, std::max(x1 - x0, 1), std::max(y1 - y0, 1)};
    if (n > 0) {
      TexRect& last = rs[n - 1];
      const TexRect u = bounds(last, d);
      const long apart = static_cast<long>(last.w) * last.h + static_cast<long>(d.w) * d.h;
      if (static_cast<long>(u.w) * u.h <= apart + apart / 4 + 64) {
        last = u;
        continue;
      }
    }
    rs[n++] = d;
  }
  rs.resize(n);
}

// Makes and uploads levels 1 and up of the bound texture t whose level 0 is current. `fresh`:
// the levels do not exist yet. `changed` are the rectangles of level 0 that changed: with a
// kept chain of the same size, only the texels of each level that they reach are made again
// and uploaded (a stroke's few texels instead of the whole chain every painted frame); the
// chain is kept from the first such partial change on. Returns the texels uploaded.
long upload_mip_levels(const Texture& t, bool fresh, std::vector<TexRect> changed, MipChain& chain,
                       std::vector<Rgba8>& a, std::vector<Rgba8>& b) {
  const bool partial =
      !fresh && chain.width == t.width() && chain.height == t.height() && !changed.empty();
  if (fresh || !partial) changed = {{0, 0, t.width(), t.height()}};
  if (!fresh && !partial) {
    // From now on this texture changes in parts: keep its chain.
    chain.width = t.width();
    chain.height = t.height();
    chain.levels.clear();
  }
  const bool keep = !fresh;
  int w = t.width(), h = t.height();
  const Rgba8* src = t.pixels().data();
  std::vector<Rgba8>* scratch = &a;
  long texels = 0;
  std::vector<TexRect>& rs = changed;
  for (int level = 1; w > 1 || h > 1; ++level) {
    const int nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
    next_level_rects(rs, nw, nh);
    std::vector<Rgba8>* out = scratch;
    if (keep) {
      if (chain.levels.size() < static_cast<std::size_t>(level)) chain.levels.emplace_back();
      out = &chain.levels[static_cast<std::size_t>(level - 1)];
    }
    out->resize(static_cast<std::size_t>(nw) * static_cast<std::size_t>(nh));
    // Every rectangle is made before any is sent, as they may share texels.
    for (const TexRect& r : rs) box_filter(src, w, h, out->data(), nw, r);
    for (const TexRect& r : rs) {
      if (fresh)
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     out->data());
      else
        sub_image(level, r, nw, out->data());
      texels += static_cast<long>(r.w) * r.h;
    }
    src = out->data();
    if (!keep) scratch = scratch == &a ? &b : &a;
    w = nw;
    h = nh;
  }
  return texels;
}

const char* kMeshVertex = R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
uniform mat4 u_mvp;
uniform mat3 u_normal_matrix;
out vec3 v_normal;
out vec2 v_uv;
void main() {
  v_normal = u_normal_matrix * a_normal;
  v_uv = a_uv;
  gl_Position = u_mvp * vec4(a_position, 1.0);
}
)";

const char* kMeshFragment = R"(
in vec3 v_normal;
in vec2 v_uv;
uniform sampler2D u_texture;
uniform vec4 u_color;
uniform float u_lit;
uniform vec3 u_to_light;
uniform vec3 u_light_color;
uniform vec3 u_ambient;
layout(location = 0) out vec4 o_color;
void main() {
  vec4 c = texture(u_texture, v_uv) * u_color;
  if (u_lit > 0.5) {
    float d = max(dot(normalize(v_normal), u_to_light), 0.0);
    c.rgb *= u_ambient + u_light_color * d;
  }
  o_color = c;
}
)";

const char* kQuadVertex = R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform mat4 u_mvp;
out vec2 v_uv;
out vec4 v_color;
void main() {
  v_uv = a_uv;
  v_color = a_color;
  gl_Position = u_mvp * vec4(a_position, 1.0);
}
)";

const char* kQuadFragment = R"(
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_texture;
uniform float u_alpha_only;
layout(location = 0) out vec4 o_color;
void main() {
  vec4 t = texture(u_texture, v_uv);
  o_color = u_alpha_only > 0.5 ? vec4(v_color.rgb, v_color.a * t.r) : t * v_color;
}
)";

struct QuadVertex {
  float x, y, z;
  float u, v;
  std::uint8_t r, g, b, a;
};

std::uint8_t channel(float f) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

struct Renderer::Impl {
  bool gles = false;
  // A software rasteriser (llvmpipe, softpipe, SwiftShader: headless runs, CI, machines and
  // browsers without a GPU) draws the frame plainly: there a 4x multisampled frame and its
  // resolve cost most of a frame (a clear at 1080 x 1920 four times dearer, the resolve a
  // hundred times), anisotropic filtering made a frame of the run, with the track on
  // screen, about four times slower, and blending two mip levels (trilinear filtering) made
  // the swarm's frame about 1.5 times dearer than reading the nearer one (bilinear), for a
  // difference not seen at the keys' sizes. A GPU draws 4x multisampled, trilinear, with
  // anisotropy.
  bool software = false;
  // A multisampled frame (samples > 0) is drawn into fbo and resolved into resolve_fbo; a
  // plain one is drawn into resolve_fbo directly (fbo stays 0). The window and screenshots
  // read resolve_fbo. (An edge-smoothing pass over the plain frame, five texel reads a pixel
  // and a blend along edges, cost 12-15 ms at 1080 x 1920 on llvmpipe: more than it saved.)
  GLuint fbo = 0, color_rb = 0, depth_rb = 0;
  GLuint resolve_fbo = 0, resolve_rb = 0;
  int fb_w = 0, fb_h = 0;
  int samples = -1;  // -1: not asked of the driver yet
  GLuint draw_fbo() const { return samples > 0 ? fbo : resolve_fbo; }
  // Anisotropic filtering of mip-mapped textures (0: none; -1: not asked of the driver yet),
  // so surfaces seen at a grazing angle, as the track and the floor, stay sharp along their
  // length.
  float anisotropy = -1;
  bool frame_drawn = false;

  struct MeshProgram {
    GLuint id = 0;
    GLint mvp, normal_matrix, texture, color, lit, to_light, light_color, ambient;
  } mesh_prog;
  struct QuadProgram {
    GLuint id = 0;
    GLint mvp, texture, alpha_only;
  } quad_prog;

  GLuint white_tex = 0;
  GLuint atlas_tex = 0;
  GLuint quad_vao = 0, quad_vbo = 0, quad_ibo = 0;
  std::size_t quad_capacity = 0;  // quads the index buffer holds

  struct MeshGpu {
    GLuint vao = 0;  // vertex arrays are not shared between contexts: one per renderer
    GLsizei count = 0;
  };
  // A mesh's GPU copy is one vertex buffer (triangles unrolled, no index buffer), named by
  // its buffer.
  std::unordered_map<GLuint, MeshGpu> meshes;  // by buffer name
  std::vector<Vec3> scratch_normals;
  std::vector<float> scratch_vertices;
  std::unordered_map<GLuint, std::pair<int, int>> texture_sizes;
  std::vector<Rgba8> mip_a, mip_b;                  // scratch levels of upload_mip_levels
  std::unordered_map<GLuint, MipChain> mip_chains;  // of the textures that change in parts
  // The GPU copies of textures and meshes (see gpu.h). A copy is freed when its CPU object
  // dies; that may happen while another context of the share group is current, which sees
  // the same names, or after the window's context is gone, and then there is nothing left
  // to free.
  std::shared_ptr<GpuPool> texture_pool, buffer_pool;
  std::vector<GLuint> dead_vaos;  // of meshes that died; deleted with this context current
  void delete_dead_vaos() {
    if (dead_vaos.empty()) return;
    glDeleteVertexArrays(static_cast<GLsizei>(dead_vaos.size()), dead_vaos.data());
    dead_vaos.clear();
  }

  // The frame's list, made by the builder from the scene; its memory is kept.
  DrawListBuilder builder;
  DrawList list;
  std::vector<QuadVertex> quads;
  struct Batch {
    GLuint tex;
    bool alpha_only;
    std::size_t first, count;  // quads
  };
  std::vector<Batch> batches;
  RenderStats* stats = nullptr;
  std::vector<std::uint8_t> readback;  // the last frame read back, rows bottom-up
  bool read_back();
  std::unique_ptr<PngEncoder> png_encoder;  // of screenshots
  std::vector<std::uint8_t> png;            // the last screenshot's file

  GLuint compile(GLenum kind, const char* body) {
    const std::string src =
        std::string(gles ? "#version 300 es\nprecision highp float;\n" : "#version 330 core\n") +
        body;
    const GLuint s = glCreateShader(kind);
    const char* p = src.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
      char log[2048];
      glGetShaderInfoLog(s, sizeof log, nullptr, log);
      throw WindowError(std::string("shader does not compile: ") + log);
    }
    return s;
  }
  GLuint link(const char* vs, const char* fs) {
    const GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
    const GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok == 0) {
      char log[2048];
      glGetProgramInfoLog(p, sizeof log, nullptr, log);
      throw WindowError(std::string("shaders do not link: ") + log);
    }
    return p;
  }

  // The pools of GPU copies: made before the GL context (which may start on a thread of its
  // own), so that the CPU side can count copies from the start.
  void make_pools() {
    texture_pool = std::make_shared<GpuPool>([this](std::uint32_t id) {
      texture_sizes.erase(id);
      mip_chains.erase(id);
      if (SDL_GL_GetCurrentContext() == nullptr) return;
      const GLuint t = id;
      glDeleteTextures(1, &t);
    });
    buffer_pool = std::make_shared<GpuPool>([this](std::uint32_t id) {
      // The vertex array is this context's own, and another context may be current (an
      // engine of its own ending, as in tests): it goes at this renderer's next frame.
      if (const auto it = meshes.find(id); it != meshes.end()) {
        if (it->second.vao != 0) dead_vaos.push_back(it->second.vao);
        meshes.erase(it);
      }
      if (SDL_GL_GetCurrentContext() == nullptr) return;
      const GLuint b = id;
      glDeleteBuffers(1, &b);
    });
  }

  // The programs and the buffers of every frame, with the context current.
  void init() {
    mesh_prog.id = link(kMeshVertex, kMeshFragment);
    const GLuint m = mesh_prog.id;
    mesh_prog.mvp = glGetUniformLocation(m, "u_mvp");
    mesh_prog.normal_matrix = glGetUniformLocation(m, "u_normal_matrix");
    mesh_prog.texture = glGetUniformLocation(m, "u_texture");
    mesh_prog.color = glGetUniformLocation(m, "u_color");
    mesh_prog.lit = glGetUniformLocation(m, "u_lit");
    mesh_prog.to_light = glGetUniformLocation(m, "u_to_light");
    mesh_prog.light_color = glGetUniformLocation(m, "u_light_color");
    mesh_prog.ambient = glGetUniformLocation(m, "u_ambient");
    quad_prog.id = link(kQuadVertex, kQuadFragment);
    quad_prog.mvp = glGetUniformLocation(quad_prog.id, "u_mvp");
    quad_prog.texture = glGetUniformLocation(quad_prog.id, "u_texture");
    quad_prog.alpha_only = glGetUniformLocation(quad_prog.id, "u_alpha_only");

    const std::uint8_t white[4] = {255, 255, 255, 255};
    glGenTextures(1, &white_tex);
    glBindTexture(GL_TEXTURE_2D, white_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    glGenVertexArrays(1, &quad_vao);
    glGenBuffers(1, &quad_vbo);
    glGenBuffers(1, &quad_ibo);
    glBindVertexArray(quad_vao);
    glBindBuffer(GL_ARRAY_BUFFER, quad_vbo);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(QuadVertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(QuadVertex),
                          reinterpret_cast<void*>(offsetof(QuadVertex, u)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(QuadVertex),
                          reinterpret_cast<void*>(offsetof(QuadVertex, r)));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quad_ibo);
    glBindVertexArray(0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
  }

  void destroy() {
    // Copies still held by live CPU objects go with the context; the objects find their
    // pool gone.
    texture_pool.reset();
    buffer_pool.reset();
    delete_dead_vaos();
    for (const auto& entry : meshes)
      if (entry.second.vao != 0) glDeleteVertexArrays(1, &entry.second.vao);
    if (fbo != 0) glDeleteFramebuffers(1, &fbo);
    if (color_rb != 0) glDeleteRenderbuffers(1, &color_rb);
    if (depth_rb != 0) glDeleteRenderbuffers(1, &depth_rb);
    if (resolve_fbo != 0) glDeleteFramebuffers(1, &resolve_fbo);
    if (resolve_rb != 0) glDeleteRenderbuffers(1, &resolve_rb);
    GLuint bufs[2] = {quad_vbo, quad_ibo};
    glDeleteBuffers(2, bufs);
    glDeleteVertexArrays(1, &quad_vao);
    glDeleteTextures(1, &white_tex);
    if (atlas_tex != 0) glDeleteTextures(1, &atlas_tex);
    glDeleteProgram(mesh_prog.id);
    glDeleteProgram(quad_prog.id);
  }

  void ensure_framebuffer(int w, int h) {
    if (resolve_fbo != 0 && w == fb_w && h == fb_h) return;
    if (resolve_fbo == 0) {
      GLint most = 0;
      glGetIntegerv(GL_MAX_SAMPLES, &most);
      samples = software ? 0 : std::min(4, static_cast<int>(most));
#ifdef __EMSCRIPTEN__
      // The page's tests read what the renderer chose.
      EM_ASM({ Module.ksSamples = $0; }, samples);
#endif
      glGenFramebuffers(1, &resolve_fbo);
      glGenRenderbuffers(1, &resolve_rb);
      glGenRenderbuffers(1, &depth_rb);
      if (samples > 0) {
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &color_rb);
      }
    }
    bool drawn_ok = true;
    glBindRenderbuffer(GL_RENDERBUFFER, depth_rb);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
    if (samples > 0) {
      glBindRenderbuffer(GL_RENDERBUFFER, color_rb);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_rb);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_rb);
      drawn_ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    glBindRenderbuffer(GL_RENDERBUFFER, resolve_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, resolve_fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolve_rb);
    if (samples == 0)
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_rb);
    const bool resolve_ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, draw_fbo());
    if (!drawn_ok || !resolve_ok)
      throw WindowError("cannot make a " + std::to_string(w) + "x" + std::to_string(h) +
                        " frame buffer");
    fb_w = w;
    fb_h = h;
    frame_drawn = false;
  }

  // The GL texture of a CPU texture, uploading what changed since the last use.
  GLuint texture(Texture& t) {
    GpuCopy& slot = t.gpu();
    const bool mips = t.mip_maps();
    if (t.width() <= 0 || t.height() <= 0) return white_tex;
    bool fresh = false;
    if (!slot.in(texture_pool)) {
      GLuint id = 0;
      glGenTextures(1, &id);
      slot.set(id, texture_pool);
      fresh = true;
    }
    glBindTexture(GL_TEXTURE_2D, slot.id());
    const std::vector<TexRect> dirty = t.take_dirty();
    const auto began = std::chrono::steady_clock::now();
    auto timed = [&] {
      stats->upload_ms +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
              .count();
    };
    auto& size = texture_sizes[slot.id()];
    if (fresh || size.first != t.width() || size.second != t.height()) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.width(), t.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   t.pixels().data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                      !mips      ? GL_LINEAR
                      : software ? GL_LINEAR_MIPMAP_NEAREST
                                 : GL_LINEAR_MIPMAP_LINEAR);
      if (anisotropy < 0) {
        anisotropy = 0;
        if (gl_has_extension("GL_EXT_texture_filter_anisotropic") ||
            gl_has_extension("GL_ARB_texture_filter_anisotropic")) {
          GLfloat most = 0;
          glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
          anisotropy = std::min(8.0f, static_cast<float>(most));
        }
      }
      if (mips && anisotropy > 1)
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      size = {t.width(), t.height()};
      if (mips) {
        MipChain& chain = mip_chains[slot.id()];
        chain = {};  // a new texture, or a new size: nothing kept is of use
        stats->mip_texels_uploaded +=
            upload_mip_levels(t, true, {{0, 0, t.width(), t.height()}}, chain, mip_a, mip_b);
      }
      ++stats->texture_uploads;
      timed();
    } else if (!dirty.empty()) {
      for (const TexRect& r : dirty) sub_image(0, r, t.width(), t.pixels().data());
      if (mips)
        stats->mip_texels_uploaded +=
            upload_mip_levels(t, false, dirty, mip_chains[slot.id()], mip_a, mip_b);
      ++stats->texture_uploads;
      timed();
    }
    return slot.id();
  }

  // The VAO of a mesh, (re)building its buffers when the mesh changed.
  // The GPU copy of a mesh, (re)built when the mesh changed or this context has not seen it.
  const MeshGpu* mesh(Mesh& m) {
    const bool fresh = !m.gpu.in(buffer_pool);
    if (!fresh && m.gpu_revision == m.revision) {
      const auto it = meshes.find(m.gpu.id());
      if (it != meshes.end() && it->second.vao != 0) return &it->second;
    }
    if (fresh) {
      GLuint b = 0;
      glGenBuffers(1, &b);
      m.gpu.set(b, buffer_pool);
    }
    const GLuint buf = m.gpu.id();
    MeshGpu& g = meshes[buf];
    if (g.vao == 0) {
      glGenVertexArrays(1, &g.vao);
      glBindVertexArray(g.vao);
      glBindBuffer(GL_ARRAY_BUFFER, buf);
      glEnableVertexAttribArray(0);
      glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float), nullptr);
      glEnableVertexAttribArray(1);
      glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                            reinterpret_cast<void*>(3 * sizeof(float)));
      glEnableVertexAttribArray(2);
      glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                            reinterpret_cast<void*>(6 * sizeof(float)));
      glBindVertexArray(0);
    }
    const std::size_t n = m.positions.size();
    std::vector<Vec3>& normals = scratch_normals;
    normals = m.normals;
    if (normals.size() != n) {
      // No normals given: average the faces' outward normals at each vertex (triangles turn
      // counter-clockwise seen from outside in the left-handed world).
      normals.assign(n, Vec3(0));
      for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
        const auto a = m.indices[i], b = m.indices[i + 1], c = m.indices[i + 2];
        if (a >= n || b >= n || c >= n) continue;
        const Vec3 fn =
            -glm::cross(m.positions[b] - m.positions[a], m.positions[c] - m.positions[a]);
        normals[a] += fn, normals[b] += fn, normals[c] += fn;
      }
      for (Vec3& v : normals) v = glm::length(v) > 0 ? glm::normalize(v) : Vec3(0, 1, 0);
    }
    // Unrolled triangles; indices past the vertices would read outside the buffer: such
    // triangles are dropped.
    std::vector<float>& data = scratch_vertices;
    data.clear();
    for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
      if (m.indices[i] >= n || m.indices[i + 1] >= n || m.indices[i + 2] >= n) continue;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t v = m.indices[i + k];
        const Vec3 p = m.positions[v], nn = normals[v];
        const Vec2 uv = v < m.uvs.size() ? m.uvs[v] : Vec2(0);
        data.insert(data.end(), {p.x, p.y, p.z, nn.x, nn.y, nn.z, uv.x, uv.y});
      }
    }
    glBindBuffer(GL_ARRAY_BUFFER, buf);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(),
                 GL_STATIC_DRAW);
    g.count = static_cast<GLsizei>(data.size() / 8);
    m.gpu_revision = m.revision;
    return &g;
  }

  void upload_atlas(Font& font) {
    int y0 = 0, y1 = 0;
    font.take_atlas_dirty(y0, y1);
    const int s = Font::atlas_size();
    if (atlas_tex == 0) {
      // Made empty: only the rows the font keeps are sent, and nothing samples the others
      // before glyphs (and the empty rows around them) are put there.
      glGenTextures(1, &atlas_tex);
      glBindTexture(GL_TEXTURE_2D, atlas_tex);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, s, s, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    y1 = std::min(y1, font.atlas_rows());
    if (y0 >= y1) return;
    glBindTexture(GL_TEXTURE_2D, atlas_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y0, s, y1 - y0, GL_RED, GL_UNSIGNED_BYTE,
                    font.atlas_pixels().data() + static_cast<std::size_t>(y0) * s);
  }

  // ---- quad batches ----
  void begin_quads() {
    quads.clear();
    batches.clear();
  }
  void add_quad(GLuint tex, bool alpha_only, const Vec3 p[4], Vec2 uv0, Vec2 uv1, Color c) {
    if (batches.empty() || batches.back().tex != tex || batches.back().alpha_only != alpha_only)
      batches.push_back({tex, alpha_only, quads.size() / 4, 0});
    ++batches.back().count;
    const std::uint8_t r = channel(c.r), g = channel(c.g), b = channel(c.b), a = channel(c.a);
    // Corners: lower-left, lower-right, upper-right, upper-left.
    const Vec2 uvs[4] = {{uv0.x, uv0.y}, {uv1.x, uv0.y}, {uv1.x, uv1.y}, {uv0.x, uv1.y}};
    for (int i = 0; i < 4; ++i)
      quads.push_back({p[i].x, p[i].y, p[i].z, uvs[i].x, uvs[i].y, r, g, b, a});
  }
  // The quads `r` of the list, in order.
  void add_quads(const DrawList& list, DrawRange r) {
    for (std::uint32_t i = r.first; i < r.end(); ++i) {
      const DrawQuad& q = list.quads[i];
      const GLuint tex = q.glyph ? atlas_tex : q.texture ? texture(*q.texture) : white_tex;
      add_quad(tex, q.glyph, q.corners, q.uv0, q.uv1, q.color);
    }
  }
  void flush_quads(const Mat4& mvp) {
    if (batches.empty()) return;
    const std::size_t nquads = quads.size() / 4;
    glBindVertexArray(quad_vao);
    if (nquads > quad_capacity) {
      quad_capacity = std::max<std::size_t>(nquads, quad_capacity * 2 + 256);
      std::vector<std::uint32_t> idx(quad_capacity * 6);
      for (std::size_t q = 0; q < quad_capacity; ++q) {
        const auto b = static_cast<std::uint32_t>(q * 4);
        const std::uint32_t v[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
        std::copy(v, v + 6, &idx[q * 6]);
      }
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * 4), idx.data(),
                   GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, quad_vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(quads.size() * sizeof(QuadVertex)),
                 quads.data(), GL_STREAM_DRAW);
    glUseProgram(quad_prog.id);
    glUniformMatrix4fv(quad_prog.mvp, 1, GL_FALSE, glm::value_ptr(mvp));
    glUniform1i(quad_prog.texture, 0);
    glActiveTexture(GL_TEXTURE0);
    for (const Batch& b : batches) {
      glBindTexture(GL_TEXTURE_2D, b.tex);
      glUniform1f(quad_prog.alpha_only, b.alpha_only ? 1.0f : 0.0f);
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(b.count * 6), GL_UNSIGNED_INT,
                     reinterpret_cast<void*>(b.first * 6 * sizeof(std::uint32_t)));
      ++stats->draw_calls;
    }
    glBindVertexArray(0);
    begin_quads();
  }

  void draw(const DrawList& list);
};

// ---- Renderer ------------------------------------------------------------------------

Renderer::Renderer(Engine& engine, const WindowOptions& options)
    : engine_(engine), impl_(std::make_unique<Impl>()) {
  impl_->stats = &stats_;
  impl_->make_pools();
  drawing_ = options.headless ? FrameDrawing::every_frame : FrameDrawing::when_changed;
  // (A browser build without threads starts it at once.)
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  constexpr bool kThreads = false;
#else
  constexpr bool kThreads = true;
#endif
  if (kThreads && options.headless && options.start_in_background) {
    // The frame buffer at the engine's configured size, which a headless screen keeps (a
    // frame of another size makes its own).
    const int w = std::max(engine.screen_width(), 1), h = std::max(engine.screen_height(), 1);
    starter_ = std::thread([this, options, w, h] {
      try {
        start_gl(options);
        impl_->ensure_framebuffer(w, h);
        glFinish();
        // Let go of the context, so that the thread that draws can make it current.
        window_->release_current();
      } catch (...) {
        start_error_ = std::current_exception();
        if (window_ != nullptr) window_->release_current();
      }
      Window::leave_thread();
    });
  } else {
    start_gl(options);
  }
  font_ = open_game_font(engine);
  if (!options.headless) {
    int w = 0, h = 0;
    window_->drawable_size(w, h);
    if (w > 0 && h > 0) engine.set_screen_size(w, h);
  }
}

void Renderer::start_gl(const WindowOptions& options) {
  window_ = std::make_unique<Window>(options);
  impl_->gles = window_->gles();
  for (const char* name : {"llvmpipe", "softpipe", "SwiftShader"})
    if (window_->gl_renderer().find(name) != std::string::npos) impl_->software = true;
  if (impl_->software) impl_->anisotropy = 0;
  impl_->init();
}

void Renderer::wait_for_gl() {
  if (starter_.joinable()) {
    starter_.join();
    if (start_error_ == nullptr) window_->make_current();
  }
  if (start_error_ != nullptr) std::rethrow_exception(start_error_);
}

Renderer::~Renderer() {
  if (starter_.joinable()) starter_.join();
  if (window_ != nullptr && start_error_ == nullptr) {
    window_->make_current();
    impl_->destroy();
  }
  font_.reset();
  impl_.reset();
  window_.reset();
}

Window& Renderer::window() {
  wait_for_gl();
  return *window_;
}

int Renderer::samples() {
  wait_for_gl();
  return impl_->samples;
}

std::size_t Renderer::live_gpu_copies() const {
  return impl_->texture_pool->live() + impl_->buffer_pool->live();
}

void Renderer::scene_clearing(Engine&) {
  impl_->builder.clear();
  impl_->list.clear();
}

void Renderer::render(Engine& engine) {
  const auto t0 = std::chrono::steady_clock::now();
  Impl& im = *impl_;
  stats_ = RenderStats{};
  if (drawing_ == FrameDrawing::on_request && !requested_) return;
  wait_for_gl();
  window_->make_current();
  im.delete_dead_vaos();
  if (!window_->headless()) {
    int w = 0, h = 0;
    window_->drawable_size(w, h);
    if (w > 0 && h > 0 && (w != engine.screen_width() || h != engine.screen_height()))
      engine.set_screen_size(w, h);
  }
  const int W = std::max(engine.screen_width(), 1), H = std::max(engine.screen_height(), 1);

  // What the scene draws and the frame's key: a frame that would draw what the last drawn
  // one drew is skipped.
  im.builder.gather(engine, lighting_, font_.get());
  const bool wanted = requested_ || drawing_ == FrameDrawing::every_frame;
  requested_ = false;
  if (!wanted && im.frame_drawn && im.fb_w == W && im.fb_h == H && im.builder.same_as_kept()) {
    stats_.cpu_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return;
  }
  im.builder.keep();

  im.ensure_framebuffer(W, H);
  glBindFramebuffer(GL_FRAMEBUFFER, im.draw_fbo());
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  im.builder.build(font_.get(), im.list);
  if (font_) im.upload_atlas(*font_);
  im.draw(im.list);
  im.frame_drawn = true;
  stats_.drawn = true;
  if (im.samples > 0) {
    // Resolve the samples into the frame that is shown and read back.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, im.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, im.resolve_fbo);
    glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, im.fbo);
  }

  if (!window_->headless()) {
    int dw = 0, dh = 0;
    window_->drawable_size(dw, dh);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, im.resolve_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, W, H, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, im.draw_fbo());
    window_->swap();
  } else {
    // Headless frames have no swap to pace them: wait for each one, so frame times are
    // honest and queued work cannot pile up over a long run.
    glFinish();
  }
  stats_.cpu_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Draws the list into the bound frame buffer, which is cleared and of the list's size.
void Renderer::Impl::draw(const DrawList& list) {
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CCW);

  for (const CameraPass& pass : list.cameras) {
    ++stats->cameras;
    const PixelRect& vis = pass.visible;
    glEnable(GL_SCISSOR_TEST);
    glViewport(vis.x, vis.y, vis.w, vis.h);
    glScissor(vis.x, vis.y, vis.w, vis.h);
    if (pass.clear == ClearFlags::color) {
      const Color& bg = pass.background;
      glClearColor(bg.r, bg.g, bg.b, 1);
      glDepthMask(GL_TRUE);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else if (pass.clear == ClearFlags::depth) {
      glDepthMask(GL_TRUE);
      glClear(GL_DEPTH_BUFFER_BIT);
    }
    const Mat4& vp = pass.view_projection;

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glUseProgram(mesh_prog.id);
    glUniform1i(mesh_prog.texture, 0);
    glUniform3f(mesh_prog.to_light, list.to_light.x, list.to_light.y, list.to_light.z);
    glUniform3f(mesh_prog.light_color, list.light_color.r, list.light_color.g, list.light_color.b);
    glUniform3f(mesh_prog.ambient, list.ambient.r, list.ambient.g, list.ambient.b);
    glActiveTexture(GL_TEXTURE0);
    auto draw_items = [&](DrawRange items) {
      for (std::uint32_t i = items.first; i < items.end(); ++i) {
        const MeshItem& it = list.meshes[i];
        const MeshGpu* gpu = mesh(*it.mesh);
        if (gpu->count == 0) continue;
        const Mat4& model = it.world;
        const Mat4 mvp = vp * model;
        glm::mat3 nm(model);
        const float det = glm::determinant(nm);
        if (std::abs(det) > 1e-12f) nm = glm::inverseTranspose(nm);
        // A mirrored object (negative scale) turns its triangles the other way round.
        glFrontFace(det < 0 ? GL_CW : GL_CCW);
        const Material& mat = *it.material;
        glUniformMatrix4fv(mesh_prog.mvp, 1, GL_FALSE, glm::value_ptr(mvp));
        glUniformMatrix3fv(mesh_prog.normal_matrix, 1, GL_FALSE, glm::value_ptr(nm));
        glUniform4f(mesh_prog.color, mat.color.r, mat.color.g, mat.color.b, mat.color.a);
        glUniform1f(mesh_prog.lit, mat.lit ? 1.0f : 0.0f);
        glBindTexture(GL_TEXTURE_2D, mat.main_texture ? texture(*mat.main_texture) : white_tex);
        glBindVertexArray(gpu->vao);
        glDrawArrays(GL_TRIANGLES, 0, gpu->count);
        ++stats->draw_calls;
        ++stats->meshes;
      }
    };
    glDepthMask(GL_TRUE);
    draw_items(pass.opaque);
    glDepthMask(GL_FALSE);
    draw_items(pass.transparent);
    glBindVertexArray(0);
    glFrontFace(GL_CCW);

    // 3D text: flat glyph quads in each label's own plane, seen from both sides.
    if (pass.texts.count > 0) {
      glDisable(GL_CULL_FACE);
      for (std::uint32_t i = pass.texts.first; i < pass.texts.end(); ++i) {
        const TextItem& t = list.texts[i];
        begin_quads();
        add_quads(list, t.glyphs);
        flush_quads(vp * t.world);
      }
      glEnable(GL_CULL_FACE);
    }
    glDepthMask(GL_TRUE);
  }

  // Widgets over everything.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glViewport(0, 0, list.width, list.height);
  begin_quads();
  add_quads(list, list.widgets);
  flush_quads(
      glm::ortho(0.0f, static_cast<float>(list.width), 0.0f, static_cast<float>(list.height)));
  glEnable(GL_DEPTH_TEST);
}

// The last drawn frame as OpenGL reads it back: rows bottom-up, alpha as drawn; false before
// the first frame.
bool Renderer::Impl::read_back() {
  if (!frame_drawn || fb_w <= 0 || fb_h <= 0) return false;
  readback.resize(static_cast<std::size_t>(fb_w) * fb_h * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, resolve_fbo);
  glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, readback.data());
  glBindFramebuffer(GL_FRAMEBUFFER, draw_fbo());
  return true;
}

bool Renderer::read_frame(Texture& out) {
  Impl& im = *impl_;
  wait_for_gl();
  window_->make_current();
  if (!im.read_back()) {
    out.resize(0, 0);
    return false;
  }
  if (out.width() != im.fb_w || out.height() != im.fb_h) out.resize(im.fb_w, im.fb_h);
  auto px = out.pixels();
  const std::size_t row_bytes = static_cast<std::size_t>(im.fb_w) * 4;
  for (int y = 0; y < im.fb_h; ++y) {
    // GL's first row is the bottom one; the texture's is the top one.
    const std::uint8_t* src =
        im.readback.data() + static_cast<std::size_t>(im.fb_h - 1 - y) * row_bytes;
    Rgba8* dst = px.data() + static_cast<std::size_t>(y) * im.fb_w;
    for (int x = 0; x < im.fb_w; ++x) dst[x] = {src[x * 4], src[x * 4 + 1], src[x * 4 + 2], 255};
  }
  out.upload();
  return true;
}

TexturePtr Renderer::read_frame() {
  auto t = std::make_shared<Texture>(0, 0, false);
  read_frame(*t);
  return t;
}

bool Renderer::write_screenshot(const std::filesystem::path& file) {
  Impl& im = *impl_;
  wait_for_gl();
  window_->make_current();
  if (!im.read_back()) {
    engine_.log().error("no frame to write to " + file.string() + " yet");
    return false;
  }
  // Encoded straight from the rows read back (bottom-up, alpha made opaque), as read_frame()
  // would give them; the encoder and its buffers are kept for the next screenshot.
  if (!im.png_encoder) im.png_encoder = std::make_unique<PngEncoder>();
  const std::ptrdiff_t row_bytes = static_cast<std::ptrdiff_t>(im.fb_w) * 4;
  const RgbaRows rows{im.readback.data() + row_bytes * (im.fb_h - 1), -row_bytes, im.fb_w, im.fb_h,
                      true};
  std::vector<std::uint8_t>& png = im.png;
  if (!im.png_encoder->encode(rows, png)) {
    engine_.log().error("cannot write the screenshot " + file.string() + ": no PNG made");
    return false;
  }
  try {
    write_output_file(file,
                      std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  } catch (const OutputFileError& e) {
    engine_.log().error(std::string("cannot write the screenshot: ") + e.what());
    return false;
  }
  return true;
}

}  // namespace ks
