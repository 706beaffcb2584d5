// The OpenGL renderer: frame buffer, shaders, GPU copies of meshes and textures, the camera
// passes and the widget pass.
#include <SDL.h>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "platform/gl/gl_api.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "platform/assets.h"
#include "platform/output_file.h"
#include "platform/png.h"
#include "platform/render.h"
#include "platform/text.h"
#include "platform/widgets.h"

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
    for (int x = r.x; x < r.x + r.w; ++x) {
      const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
      auto avg = [&](std::uint8_t Rgba8::*c) {
        return static_cast<std::uint8_t>((r0[x0].*c + r0[x1].*c + r1[x0].*c + r1[x1].*c + 2) / 4);
      };
      *dst++ = {avg(&Rgba8::r), avg(&Rgba8::g), avg(&Rgba8::b), avg(&Rgba8::a)};
    }
  }
}

// Makes and uploads levels 1 and up of the bound texture t whose level 0 is current. `fresh`:
// the levels do not exist yet. `changed` is the rectangle of level 0 that changed: with a kept
// chain of the same size, only the texels of each level that it reaches are made again and
// uploaded (a stroke's few texels instead of the whole chain every painted frame); the chain
// is kept from the first such partial change on. Returns the texels uploaded.
long upload_mip_levels(const Texture& t, bool fresh, TexRect changed, MipChain& chain,
                       std::vector<Rgba8>& a, std::vector<Rgba8>& b) {
  const bool partial =
      !fresh && chain.width == t.width() && chain.height == t.height() && !changed.empty();
  if (!fresh && !partial) {
    // From now on this texture changes in parts: keep its chain.
    chain.width = t.width();
    chain.height = t.height();
    chain.levels.clear();
    changed = {0, 0, t.width(), t.height()};
  }
  const bool keep = !fresh;
  int w = t.width(), h = t.height();
  const Rgba8* src = t.pixels().data();
  std::vector<Rgba8>* scratch = &a;
  long texels = 0;
  TexRect r = changed;
  for (int level = 1; w > 1 || h > 1; ++level) {
    const int nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
    // The texels of this level whose 2 x 2 block meets r.
    const int x0 = std::min(r.x / 2, nw - 1), y0 = std::min(r.y / 2, nh - 1);
    const int x1 = std::min((r.x + r.w + 1) / 2, nw), y1 = std::min((r.y + r.h + 1) / 2, nh);
    r = {x0, y0, std::max(x1 - x0, 1), std::max(y1 - y0, 1)};
    std::vector<Rgba8>* out = scratch;
    if (keep) {
      if (chain.levels.size() < static_cast<std::size_t>(level)) chain.levels.emplace_back();
      out = &chain.levels[static_cast<std::size_t>(level - 1)];
    }
    out->resize(static_cast<std::size_t>(nw) * static_cast<std::size_t>(nh));
    if (fresh || !partial) r = {0, 0, nw, nh};
    box_filter(src, w, h, out->data(), nw, r);
    if (fresh) {
      glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   out->data());
    } else {
      glPixelStorei(GL_UNPACK_ROW_LENGTH, nw);
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.x);
      glPixelStorei(GL_UNPACK_SKIP_ROWS, r.y);
      glTexSubImage2D(GL_TEXTURE_2D, level, r.x, r.y, r.w, r.h, GL_RGBA, GL_UNSIGNED_BYTE,
                      out->data());
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
      glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    }
    texels += static_cast<long>(r.w) * r.h;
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

Color multiply(Color a, Color b) {
  return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

// Maps the NDC of a whole viewport onto the NDC of its visible part, so a viewport that
// hangs off the screen is cut, not squeezed.
Mat4 viewport_crop(const PixelRect& full, const PixelRect& vis) {
  Mat4 m(1.0f);
  const float sx = static_cast<float>(full.w) / static_cast<float>(vis.w);
  const float sy = static_cast<float>(full.h) / static_cast<float>(vis.h);
  m[0][0] = sx;
  m[1][1] = sy;
  m[3][0] = (2.0f * static_cast<float>(full.x - vis.x) + static_cast<float>(full.w)) /
                static_cast<float>(vis.w) -
            1.0f;
  m[3][1] = (2.0f * static_cast<float>(full.y - vis.y) + static_cast<float>(full.h)) /
                static_cast<float>(vis.h) -
            1.0f;
  return m;
}

// Everything a frame's picture depends on, word by word: two frames with equal keys draw the
// same pixels, so a frame whose key equals the last drawn one's need not be drawn again.
struct FrameKey {
  std::vector<std::uint32_t> words;
  void word(std::uint32_t v) { words.push_back(v); }
  void wide(std::uint64_t v) {
    word(static_cast<std::uint32_t>(v));
    word(static_cast<std::uint32_t>(v >> 32));
  }
  void ptr(const void* p) { wide(reinterpret_cast<std::uintptr_t>(p)); }
  void num(float f) {
    std::uint32_t bits;  // (no std::bit_cast in the browser build's standard library)
    std::memcpy(&bits, &f, sizeof bits);
    word(bits);
  }
  void vec(Vec2 v) { num(v.x), num(v.y); }
  void color(const Color& c) { num(c.r), num(c.g), num(c.b), num(c.a); }
  void mat(const Mat4& m) {
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) num(m[c][r]);
  }
  void text(const std::string& t) {
    word(static_cast<std::uint32_t>(t.size()));
    for (std::size_t i = 0; i < t.size(); i += 4) {
      std::uint32_t w = 0;
      std::memcpy(&w, t.data() + i, std::min<std::size_t>(4, t.size() - i));
      word(w);
    }
  }
  void texture(const Texture* t) {
    ptr(t);
    if (t == nullptr) return;
    word(static_cast<std::uint32_t>(t->width())), word(static_cast<std::uint32_t>(t->height()));
    wide(t->upload_count());
  }
};

}  // namespace

// Widget and 3D text drawing: fills the quad batch.
struct WidgetPainter {
  static bool relayout(Text& t, Font& font, int px, Vec2 box) {
    if (t.laid_text_ == t.text && t.laid_size_ == px && t.laid_box_ == box &&
        t.laid_align_ == t.alignment && t.laid_spacing_ == t.line_spacing &&
        t.layout_.atlas_generation == font.atlas_generation())
      return false;
    font.layout(t.text, px, box.x, box.y, t.alignment, t.line_spacing, t.layout_);
    t.laid_text_ = t.text;
    t.laid_size_ = px;
    t.laid_box_ = box;
    t.laid_align_ = t.alignment;
    t.laid_spacing_ = t.line_spacing;
    return true;
  }
  static bool relayout(Text3D& t, Font& font, int px) {
    if (t.laid_text_ == t.text && t.laid_align_ == t.alignment &&
        t.laid_spacing_ == t.line_spacing && t.layout_.atlas_generation == font.atlas_generation())
      return false;
    font.layout(t.text, px, 0, 0, t.alignment, t.line_spacing, t.layout_);
    t.laid_text_ = t.text;
    t.laid_align_ = t.alignment;
    t.laid_spacing_ = t.line_spacing;
    return true;
  }
  static const TextLayout& layout_of(const Text& t) { return t.layout_; }
  static const TextLayout& layout_of(const Text3D& t) { return t.layout_; }
};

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

  // Per-frame scratch lists; cleared every frame, their memory kept.
  std::vector<GameObject*> stack;
  std::vector<Camera*> cameras;
  std::vector<MeshRenderer*> renderers;
  std::vector<Text3D*> texts3d;
  std::vector<GameObject*> widgets;
  struct Item {
    MeshRenderer* r;
    float dist;
  };
  std::vector<Item> opaque, transparent;
  std::vector<QuadVertex> quads;
  struct Batch {
    GLuint tex;
    bool alpha_only;
    std::size_t first, count;  // quads
  };
  std::vector<Batch> batches;
  RenderStats* stats = nullptr;
  std::vector<std::uint8_t> readback;
  FrameKey key, drawn_key;  // this frame's, the last drawn frame's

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

  void init() {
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
    const TexRect dirty = t.take_dirty();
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
            upload_mip_levels(t, true, {0, 0, t.width(), t.height()}, chain, mip_a, mip_b);
      }
      ++stats->texture_uploads;
      timed();
    } else if (!dirty.empty()) {
      glPixelStorei(GL_UNPACK_ROW_LENGTH, t.width());
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, dirty.x);
      glPixelStorei(GL_UNPACK_SKIP_ROWS, dirty.y);
      glTexSubImage2D(GL_TEXTURE_2D, 0, dirty.x, dirty.y, dirty.w, dirty.h, GL_RGBA,
                      GL_UNSIGNED_BYTE, t.pixels().data());
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
      glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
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
};

// ---- Renderer ------------------------------------------------------------------------

Renderer::Renderer(Engine& engine, const WindowOptions& options)
    : engine_(engine), impl_(std::make_unique<Impl>()) {
  window_ = std::make_unique<Window>(options);
  impl_->gles = window_->gles();
  for (const char* name : {"llvmpipe", "softpipe", "SwiftShader"})
    if (window_->gl_renderer().find(name) != std::string::npos) impl_->software = true;
  if (impl_->software) impl_->anisotropy = 0;
  impl_->stats = &stats_;
  drawing_ = window_->headless() ? FrameDrawing::every_frame : FrameDrawing::when_changed;
  impl_->init();
  const std::filesystem::path font_file =
      engine.assets().root() / "fonts" / "NotoSansSC-Subset.otf";
  try {
    font_ = std::make_unique<Font>(font_file);
  } catch (const FontError& e) {
    engine.log().error(std::string("texts will not show: ") + e.what());
  }
  if (!window_->headless()) {
    int w = 0, h = 0;
    window_->drawable_size(w, h);
    if (w > 0 && h > 0) engine.set_screen_size(w, h);
  }
}

Renderer::~Renderer() {
  window_->make_current();
  impl_->destroy();
  font_.reset();
  impl_.reset();
  window_.reset();
}

int Renderer::samples() const {
  return impl_->samples;
}

std::size_t Renderer::live_gpu_copies() const {
  return impl_->texture_pool->live() + impl_->buffer_pool->live();
}

void Renderer::scene_clearing(Engine&) {
  impl_->cameras.clear();
  impl_->renderers.clear();
  impl_->texts3d.clear();
  impl_->widgets.clear();
}

namespace {
void collect_3d(GameObject& root, std::vector<GameObject*>& stack, std::vector<Camera*>& cams,
                std::vector<MeshRenderer*>& rends, std::vector<Text3D*>& texts, Light*& light) {
  stack.clear();
  stack.push_back(&root);
  while (!stack.empty()) {
    GameObject* o = stack.back();
    stack.pop_back();
    if (!o->active_self() || !o->alive()) continue;
    for (Component* c : o->components()) {
      if (!c->alive() || !c->enabled()) continue;
      if (auto* cam = dynamic_cast<Camera*>(c))
        cams.push_back(cam);
      else if (auto* r = dynamic_cast<MeshRenderer*>(c))
        rends.push_back(r);
      else if (auto* t = dynamic_cast<Text3D*>(c))
        texts.push_back(t);
      else if (auto* l = dynamic_cast<Light*>(c); l != nullptr && light == nullptr)
        light = l;
    }
    const auto& ch = o->children();
    for (auto it = ch.rbegin(); it != ch.rend(); ++it) stack.push_back(*it);
  }
}
}  // namespace

namespace {
// What the widgets of a frame draw, for its frame key.
void add_widget_keys(FrameKey& k, const std::vector<GameObject*>& widgets) {
  for (const GameObject* o : widgets) {
    const RectTransform* rt = o->get<RectTransform>();
    if (rt == nullptr) continue;
    k.ptr(o);
    k.mat(rt->local_to_screen());
    k.vec(rt->rect().min), k.vec(rt->rect().size);
    const Button* button = o->get<Button>();
    for (const Component* c : o->components()) {
      if (!c->alive() || !c->enabled()) continue;
      k.ptr(c);
      if (const auto* img = dynamic_cast<const RawImage*>(c)) {
        k.color(img->color);
        if (button != nullptr && button->enabled()) k.color(button->current_tint());
        k.texture(img->texture.get());
      } else if (const auto* sl = dynamic_cast<const Slider*>(c)) {
        k.num(sl->normalized_value());
        k.color(sl->track_color), k.color(sl->fill_color), k.color(sl->handle_color);
      } else if (const auto* tx = dynamic_cast<const Text*>(c)) {
        k.text(tx->text);
        k.word(static_cast<std::uint32_t>(tx->font_size));
        k.word(static_cast<std::uint32_t>(tx->alignment));
        k.num(tx->line_spacing);
        k.color(tx->color);
      }
    }
  }
}
}  // namespace

void Renderer::render(Engine& engine) {
  const auto t0 = std::chrono::steady_clock::now();
  Impl& im = *impl_;
  stats_ = RenderStats{};
  if (drawing_ == FrameDrawing::on_request && !requested_) return;
  window_->make_current();
  im.delete_dead_vaos();
  if (!window_->headless()) {
    int w = 0, h = 0;
    window_->drawable_size(w, h);
    if (w > 0 && h > 0 && (w != engine.screen_width() || h != engine.screen_height()))
      engine.set_screen_size(w, h);
  }
  const int W = std::max(engine.screen_width(), 1), H = std::max(engine.screen_height(), 1);

  // Gather what is drawn, in scene order.
  im.cameras.clear();
  im.renderers.clear();
  im.texts3d.clear();
  Light* light = nullptr;
  for (GameObject* root : engine.scene().roots())
    collect_3d(*root, im.stack, im.cameras, im.renderers, im.texts3d, light);
  Lighting lit = lighting_;
  if (light != nullptr) lit = {light->object().forward(), light->color, light->ambient};
  std::stable_sort(im.cameras.begin(), im.cameras.end(),
                   [](const Camera* a, const Camera* b) { return a->depth < b->depth; });
  if (auto* events = engine.backend<WidgetEvents>())
    im.widgets = events->widgets(engine);
  else
    collect_widgets(engine.scene(), im.widgets);

  // The frame's key: a frame that would draw what the last drawn one drew is skipped.
  FrameKey& k = im.key;
  k.words.clear();
  k.word(static_cast<std::uint32_t>(W)), k.word(static_cast<std::uint32_t>(H));
  k.wide(font_ ? font_->atlas_generation() : 0);
  k.num(lit.direction.x), k.num(lit.direction.y), k.num(lit.direction.z);
  k.color(lit.color), k.color(lit.ambient);
  for (const Camera* cam : im.cameras) {
    if (!cam->object().active_in_hierarchy()) continue;
    const PixelRect full = cam->pixel_rect(), vis = cam->visible_pixel_rect();
    if (vis.empty()) continue;
    k.ptr(cam);
    for (int v : {full.x, full.y, full.w, full.h, vis.x, vis.y, vis.w, vis.h})
      k.word(static_cast<std::uint32_t>(v));
    k.word(static_cast<std::uint32_t>(cam->clear_flags)), k.color(cam->background_color);
    k.word(cam->culling_mask.bits);
    k.mat(cam->projection_matrix() * cam->view_matrix());
    const Vec3 p = cam->object().position(), f = cam->object().forward();
    k.num(p.x), k.num(p.y), k.num(p.z), k.num(f.x), k.num(f.y), k.num(f.z);
  }
  for (const MeshRenderer* r : im.renderers) {
    k.ptr(r);
    k.ptr(r->mesh.get());
    if (r->mesh) k.wide(r->mesh->revision);
    k.ptr(r->material.get());
    if (const Material* m = r->material.get()) {
      k.color(m->color), k.word(m->lit ? 1u : 0u), k.word(m->transparent ? 1u : 0u);
      k.texture(m->main_texture.get());
    }
    k.word(static_cast<std::uint32_t>(r->object().layer()));
    k.mat(r->object().local_to_world());
  }
  for (const Text3D* t : im.texts3d) {
    k.ptr(t);
    k.text(t->text);
    k.word(static_cast<std::uint32_t>(t->alignment)), k.num(t->line_spacing), k.num(t->size);
    k.color(t->color);
    k.word(static_cast<std::uint32_t>(t->object().layer()));
    k.mat(t->object().local_to_world());
  }
  add_widget_keys(k, im.widgets);
  const bool wanted = requested_ || drawing_ == FrameDrawing::every_frame;
  requested_ = false;
  if (!wanted && im.frame_drawn && im.fb_w == W && im.fb_h == H && k.words == im.drawn_key.words) {
    stats_.cpu_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return;
  }
  std::swap(im.key, im.drawn_key);

  im.ensure_framebuffer(W, H);
  glBindFramebuffer(GL_FRAMEBUFFER, im.draw_fbo());
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // Lay out every text first, so the glyph atlas is complete before anything draws.
  constexpr int kText3DPixels = 64;
  const float cs = canvas_scale(W, H);
  if (font_) {
    for (Text3D* t : im.texts3d) WidgetPainter::relayout(*t, *font_, kText3DPixels);
    for (GameObject* o : im.widgets)
      if (auto* t = o->get<Text>(); t != nullptr && t->enabled())
        if (auto* rt = o->get<RectTransform>())
          WidgetPainter::relayout(
              *t, *font_, static_cast<int>(std::lround(static_cast<float>(t->font_size) * cs)),
              rt->rect().size * cs);
    im.upload_atlas(*font_);
  }

  const Vec3 to_light =
      glm::length(lit.direction) > 0 ? -glm::normalize(lit.direction) : Vec3(0, 1, 0);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CCW);

  for (Camera* cam : im.cameras) {
    if (!cam->object().active_in_hierarchy()) continue;
    const PixelRect full = cam->pixel_rect(), vis = cam->visible_pixel_rect();
    if (vis.empty()) continue;
    ++stats_.cameras;
    glEnable(GL_SCISSOR_TEST);
    glViewport(vis.x, vis.y, vis.w, vis.h);
    glScissor(vis.x, vis.y, vis.w, vis.h);
    if (cam->clear_flags == ClearFlags::color) {
      const Color& bg = cam->background_color;
      glClearColor(bg.r, bg.g, bg.b, 1);
      glDepthMask(GL_TRUE);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else if (cam->clear_flags == ClearFlags::depth) {
      glDepthMask(GL_TRUE);
      glClear(GL_DEPTH_BUFFER_BIT);
    }
    const Mat4 view = cam->view_matrix();
    const Mat4 vp = viewport_crop(full, vis) * cam->projection_matrix() * view;
    const Vec3 cam_pos = cam->object().position();
    const Vec3 cam_fwd = cam->object().forward();

    im.opaque.clear();
    im.transparent.clear();
    for (MeshRenderer* r : im.renderers) {
      if (!r->mesh || !cam->culling_mask.contains(r->object().layer())) continue;
      const bool tr = r->material && r->material->is_transparent();
      const float d = glm::dot(r->object().position() - cam_pos, cam_fwd);
      (tr ? im.transparent : im.opaque).push_back({r, d});
    }
    std::stable_sort(im.transparent.begin(), im.transparent.end(),
                     [](const Impl::Item& a, const Impl::Item& b) { return a.dist > b.dist; });

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glUseProgram(im.mesh_prog.id);
    glUniform1i(im.mesh_prog.texture, 0);
    glUniform3f(im.mesh_prog.to_light, to_light.x, to_light.y, to_light.z);
    glUniform3f(im.mesh_prog.light_color, lit.color.r, lit.color.g, lit.color.b);
    glUniform3f(im.mesh_prog.ambient, lit.ambient.r, lit.ambient.g, lit.ambient.b);
    glActiveTexture(GL_TEXTURE0);
    auto draw = [&](const Impl::Item& it) {
      MeshRenderer& r = *it.r;
      const Impl::MeshGpu* gpu = im.mesh(*r.mesh);
      if (gpu->count == 0) return;
      const Mat4 model = r.object().local_to_world();
      const Mat4 mvp = vp * model;
      glm::mat3 nm(model);
      const float det = glm::determinant(nm);
      if (std::abs(det) > 1e-12f) nm = glm::inverseTranspose(nm);
      // A mirrored object (negative scale) turns its triangles the other way round.
      glFrontFace(det < 0 ? GL_CW : GL_CCW);
      static const Material kDefault{};
      const Material& mat = r.material ? *r.material : kDefault;
      glUniformMatrix4fv(im.mesh_prog.mvp, 1, GL_FALSE, glm::value_ptr(mvp));
      glUniformMatrix3fv(im.mesh_prog.normal_matrix, 1, GL_FALSE, glm::value_ptr(nm));
      glUniform4f(im.mesh_prog.color, mat.color.r, mat.color.g, mat.color.b, mat.color.a);
      glUniform1f(im.mesh_prog.lit, mat.lit ? 1.0f : 0.0f);
      glBindTexture(GL_TEXTURE_2D, mat.main_texture ? im.texture(*mat.main_texture) : im.white_tex);
      glBindVertexArray(gpu->vao);
      glDrawArrays(GL_TRIANGLES, 0, gpu->count);
      ++stats_.draw_calls;
      ++stats_.meshes;
    };
    glDepthMask(GL_TRUE);
    for (const auto& it : im.opaque) draw(it);
    glDepthMask(GL_FALSE);
    for (const auto& it : im.transparent) draw(it);
    glBindVertexArray(0);
    glFrontFace(GL_CCW);

    // 3D text: flat glyph quads in each label's own plane, seen from both sides.
    if (font_ && !im.texts3d.empty()) {
      glDisable(GL_CULL_FACE);
      for (Text3D* t : im.texts3d) {
        if (!cam->culling_mask.contains(t->object().layer())) continue;
        const TextLayout& lay = WidgetPainter::layout_of(*t);
        if (lay.atlas_generation != font_->atlas_generation() || lay.glyphs.empty()) continue;
        const float k = t->size / std::max(lay.line_height, 1.0f);
        im.begin_quads();
        for (const PlacedGlyph& g : lay.glyphs) {
          const Vec3 p[4] = {{g.x0 * k, g.y0 * k, 0},
                             {g.x1 * k, g.y0 * k, 0},
                             {g.x1 * k, g.y1 * k, 0},
                             {g.x0 * k, g.y1 * k, 0}};
          im.add_quad(im.atlas_tex, true, p, {g.u0, g.v0}, {g.u1, g.v1}, t->color);
        }
        im.flush_quads(vp * t->object().local_to_world());
      }
      glEnable(GL_CULL_FACE);
    }
    glDepthMask(GL_TRUE);
  }

  // Widgets over everything, in hierarchy order.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glViewport(0, 0, W, H);
  im.begin_quads();
  for (GameObject* o : im.widgets) {
    const RectTransform* rt = o->get<RectTransform>();
    if (rt == nullptr) continue;
    const Mat4 m = rt->local_to_screen();
    const Rect& rc = rt->rect();
    auto corners = [&](Vec2 a, Vec2 b, Vec3 out[4]) {
      const Vec4 q[4] = {{a.x, a.y, 0, 1}, {b.x, a.y, 0, 1}, {b.x, b.y, 0, 1}, {a.x, b.y, 0, 1}};
      for (int i = 0; i < 4; ++i) out[i] = Vec3(m * q[i]);
    };
    const Button* button = o->get<Button>();
    for (Component* c : o->components()) {
      if (!c->alive() || !c->enabled()) continue;
      Vec3 p[4];
      if (auto* img = dynamic_cast<RawImage*>(c)) {
        Color col = img->color;
        if (button != nullptr && button->enabled()) col = multiply(col, button->current_tint());
        corners(rc.min, rc.max(), p);
        // Texture row 0 is the image's top row: v = 0 at the top edge.
        im.add_quad(img->texture ? im.texture(*img->texture) : im.white_tex, false, p, {0, 1},
                    {1, 0}, col);
      } else if (auto* sl = dynamic_cast<Slider*>(c)) {
        const float t = sl->normalized_value();
        const float h = rc.size.y;
        const Vec2 track0{rc.min.x, rc.min.y + h * 0.35f}, track1{rc.max().x, rc.min.y + h * 0.65f};
        corners(track0, track1, p);
        im.add_quad(im.white_tex, false, p, {0, 0}, {1, 1}, sl->track_color);
        corners(track0, {rc.min.x + rc.size.x * t, track1.y}, p);
        im.add_quad(im.white_tex, false, p, {0, 0}, {1, 1}, sl->fill_color);
        const float hx = rc.min.x + rc.size.x * t;
        corners({hx - h * 0.5f, rc.min.y}, {hx + h * 0.5f, rc.max().y}, p);
        im.add_quad(im.white_tex, false, p, {0, 0}, {1, 1}, sl->handle_color);
      } else if (auto* tx = dynamic_cast<Text*>(c)) {
        if (!font_) continue;
        const TextLayout& lay = WidgetPainter::layout_of(*tx);
        if (lay.atlas_generation != font_->atlas_generation()) continue;
        const float inv = 1.0f / cs;
        for (const PlacedGlyph& g : lay.glyphs) {
          corners(rc.min + Vec2(g.x0, g.y0) * inv, rc.min + Vec2(g.x1, g.y1) * inv, p);
          im.add_quad(im.atlas_tex, true, p, {g.u0, g.v0}, {g.u1, g.v1}, tx->color);
        }
      }
    }
  }
  im.flush_quads(glm::ortho(0.0f, static_cast<float>(W), 0.0f, static_cast<float>(H)));
  glEnable(GL_DEPTH_TEST);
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

bool Renderer::read_frame(Texture& out) {
  Impl& im = *impl_;
  if (!im.frame_drawn || im.fb_w <= 0 || im.fb_h <= 0) {
    out.resize(0, 0);
    return false;
  }
  window_->make_current();
  if (out.width() != im.fb_w || out.height() != im.fb_h) out.resize(im.fb_w, im.fb_h);
  im.readback.resize(static_cast<std::size_t>(im.fb_w) * im.fb_h * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, im.resolve_fbo);
  glReadPixels(0, 0, im.fb_w, im.fb_h, GL_RGBA, GL_UNSIGNED_BYTE, im.readback.data());
  glBindFramebuffer(GL_FRAMEBUFFER, im.draw_fbo());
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
  Texture frame(0, 0, false);
  if (!read_frame(frame)) {
    engine_.log().error("no frame to write to " + file.string() + " yet");
    return false;
  }
  const std::vector<std::uint8_t> png = encode_png(frame);
  if (png.empty()) {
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
