/*
 * Draws pre-transformed triangles into an offscreen colour texture and depth buffer, and moves
 * 16-bit pixel rectangles in and out of that picture. Opening loads the driver's functions into a
 * table; the framebuffer must then be made before drawing, transfers or depth clears have any
 * effect. Triangles gather in a batch under one draw state and reach GL when the state changes or
 * when another operation needs the picture up to date. The shaders and their buffers are built by
 * the first batch that is flushed. Pixel conversions share scratch vectors, and textures are
 * counted by their source size against the budget.
 */
#include "platform/gl_device.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace orvane::platform {

// The edges are worked out in 64 bits, so x + w cannot overflow int. For x = -10 and w = 50 the
// edges are 0 and 40, giving x 0, w 40 and dx 10: the caller skips ten source pixels in each row.
// When false is returned, `out` is left as it was.
bool clip_to_back(int x, int y, int w, int h, ClippedRect& out) {
    if (w <= 0 || h <= 0) return false;
    const long long x0 = std::max<long long>(x, 0), y0 = std::max<long long>(y, 0);
    const long long x1 = std::min<long long>(static_cast<long long>(x) + w, kBackWidth);
    const long long y1 = std::min<long long>(static_cast<long long>(y) + h, kBackHeight);
    if (x1 <= x0 || y1 <= y0) return false;
    out = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0),
           static_cast<int>(x0 - x), static_cast<int>(y0 - y)};
    return true;
}

// The vertex shader divides by rhw, so zero would give an infinite w and a negative value a point
// behind the eye. The finite tests also stop a NaN from spoiling a whole triangle.
bool drawable(const GpuVertex& v) {
    return std::isfinite(v.sx) && std::isfinite(v.sy) && std::isfinite(v.sz) && std::isfinite(v.rhw) &&
           std::isfinite(v.tu) && std::isfinite(v.tv) && v.rhw > 0;
}

namespace {

// The entry points past OpenGL 1.1 come from the context's driver.
struct GlFunctions {
    PFNGLGETSTRINGPROC GetString;
    PFNGLGETERRORPROC GetError;
    PFNGLGENTEXTURESPROC GenTextures;
    PFNGLDELETETEXTURESPROC DeleteTextures;
    PFNGLBINDTEXTUREPROC BindTexture;
    PFNGLTEXIMAGE2DPROC TexImage2D;
    PFNGLTEXSUBIMAGE2DPROC TexSubImage2D;
    PFNGLTEXPARAMETERIPROC TexParameteri;
    PFNGLPIXELSTOREIPROC PixelStorei;
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
    PFNGLGENRENDERBUFFERSPROC GenRenderbuffers;
    PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers;
    PFNGLBINDRENDERBUFFERPROC BindRenderbuffer;
    PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer;
    PFNGLREADPIXELSPROC ReadPixels;
    PFNGLVIEWPORTPROC Viewport;
    PFNGLCREATESHADERPROC CreateShader;
    PFNGLSHADERSOURCEPROC ShaderSource;
    PFNGLCOMPILESHADERPROC CompileShader;
    PFNGLGETSHADERIVPROC GetShaderiv;
    PFNGLDELETESHADERPROC DeleteShader;
    PFNGLCREATEPROGRAMPROC CreateProgram;
    PFNGLATTACHSHADERPROC AttachShader;
    PFNGLLINKPROGRAMPROC LinkProgram;
    PFNGLGETPROGRAMIVPROC GetProgramiv;
    PFNGLDELETEPROGRAMPROC DeleteProgram;
    PFNGLUSEPROGRAMPROC UseProgram;
    PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
    PFNGLUNIFORM1IPROC Uniform1i;
    PFNGLUNIFORM3FPROC Uniform3f;
    PFNGLGENVERTEXARRAYSPROC GenVertexArrays;
    PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays;
    PFNGLBINDVERTEXARRAYPROC BindVertexArray;
    PFNGLGENBUFFERSPROC GenBuffers;
    PFNGLDELETEBUFFERSPROC DeleteBuffers;
    PFNGLBINDBUFFERPROC BindBuffer;
    PFNGLBUFFERDATAPROC BufferData;
    PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer;
    PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray;
    PFNGLDRAWARRAYSPROC DrawArrays;
    PFNGLENABLEPROC Enable;
    PFNGLDISABLEPROC Disable;
    PFNGLDEPTHFUNCPROC DepthFunc;
    PFNGLDEPTHMASKPROC DepthMask;
    PFNGLDEPTHRANGEPROC DepthRange;
    PFNGLBLENDFUNCPROC BlendFunc;
    PFNGLCLEARPROC Clear;
    PFNGLCLEARDEPTHPROC ClearDepth;
    PFNGLSCISSORPROC Scissor;
    PFNGLACTIVETEXTUREPROC ActiveTexture;
    PFNGLGENSAMPLERSPROC GenSamplers;
    PFNGLDELETESAMPLERSPROC DeleteSamplers;
    PFNGLBINDSAMPLERPROC BindSampler;
    PFNGLSAMPLERPARAMETERIPROC SamplerParameteri;
};

// The pointer's type is deduced from the table field, so each field must be paired with the name
// of the function it is declared for; the cast would hide a mismatch.
template <class F>
bool load(F& f, const char* name) {
    f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
    return f != nullptr;
}

// The chain stops at the first name that is not found, leaving the later fields null. The table
// may be used only after this returns true. A new field needs its own entry here, or it stays null
// and crashes when called.
bool load_all(GlFunctions& gl) {
    return load(gl.GetString, "glGetString") && load(gl.GetError, "glGetError") &&
           load(gl.GenTextures, "glGenTextures") && load(gl.DeleteTextures, "glDeleteTextures") &&
           load(gl.BindTexture, "glBindTexture") && load(gl.TexImage2D, "glTexImage2D") &&
           load(gl.TexSubImage2D, "glTexSubImage2D") && load(gl.TexParameteri, "glTexParameteri") &&
           load(gl.PixelStorei, "glPixelStorei") && load(gl.GenFramebuffers, "glGenFramebuffers") &&
           load(gl.DeleteFramebuffers, "glDeleteFramebuffers") && load(gl.BindFramebuffer, "glBindFramebuffer") &&
           load(gl.FramebufferTexture2D, "glFramebufferTexture2D") &&
           load(gl.CheckFramebufferStatus, "glCheckFramebufferStatus") &&
           load(gl.GenRenderbuffers, "glGenRenderbuffers") && load(gl.DeleteRenderbuffers, "glDeleteRenderbuffers") &&
           load(gl.BindRenderbuffer, "glBindRenderbuffer") && load(gl.RenderbufferStorage, "glRenderbufferStorage") &&
           load(gl.FramebufferRenderbuffer, "glFramebufferRenderbuffer") && load(gl.ReadPixels, "glReadPixels") &&
           load(gl.Viewport, "glViewport") && load(gl.CreateShader, "glCreateShader") &&
           load(gl.ShaderSource, "glShaderSource") && load(gl.CompileShader, "glCompileShader") &&
           load(gl.GetShaderiv, "glGetShaderiv") && load(gl.DeleteShader, "glDeleteShader") &&
           load(gl.CreateProgram, "glCreateProgram") && load(gl.AttachShader, "glAttachShader") &&
           load(gl.LinkProgram, "glLinkProgram") && load(gl.GetProgramiv, "glGetProgramiv") &&
           load(gl.DeleteProgram, "glDeleteProgram") && load(gl.UseProgram, "glUseProgram") &&
           load(gl.GetUniformLocation, "glGetUniformLocation") && load(gl.Uniform1i, "glUniform1i") &&
           load(gl.Uniform3f, "glUniform3f") && load(gl.GenVertexArrays, "glGenVertexArrays") &&
           load(gl.DeleteVertexArrays, "glDeleteVertexArrays") && load(gl.BindVertexArray, "glBindVertexArray") &&
           load(gl.GenBuffers, "glGenBuffers") && load(gl.DeleteBuffers, "glDeleteBuffers") &&
           load(gl.BindBuffer, "glBindBuffer") && load(gl.BufferData, "glBufferData") &&
           load(gl.VertexAttribPointer, "glVertexAttribPointer") &&
           load(gl.EnableVertexAttribArray, "glEnableVertexAttribArray") && load(gl.DrawArrays, "glDrawArrays") &&
           load(gl.Enable, "glEnable") && load(gl.Disable, "glDisable") && load(gl.DepthFunc, "glDepthFunc") &&
           load(gl.DepthMask, "glDepthMask") && load(gl.DepthRange, "glDepthRange") &&
           load(gl.BlendFunc, "glBlendFunc") && load(gl.Clear, "glClear") && load(gl.ClearDepth, "glClearDepth") &&
           load(gl.Scissor, "glScissor") && load(gl.ActiveTexture, "glActiveTexture") &&
           load(gl.GenSamplers, "glGenSamplers") && load(gl.DeleteSamplers, "glDeleteSamplers") &&
           load(gl.BindSampler, "glBindSampler") && load(gl.SamplerParameteri, "glSamplerParameteri");
}

// Device pixel centres lie on whole numbers, GL's on halves; w = 1 / rhw
// makes texturing perspective-correct.
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec4 pos;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec4 specular;
layout(location = 3) in vec2 uv;
out vec4 v_colour;
out float v_fog;
out vec2 v_uv;
void main() {
    float w = 1.0 / pos.w;
    gl_Position = vec4(((pos.x + 0.5) / 320.0 - 1.0) * w, ((pos.y + 0.5) / 240.0 - 1.0) * w, (2.0 * pos.z - 1.0) * w, w);
    v_colour = colour.zyxw;
    v_fog = specular.w;
    v_uv = uv;
}
)";

// Texel and vertex colours multiply. A texture with its own alpha supplies the alpha and skips the
// key test; otherwise a keyed texel, stored with alpha 0, is discarded. The 0.5 threshold matters
// under linear filtering, where a sample between keyed and solid texels has an alpha in between.
// Fog comes last: a factor of 1 keeps the colour, 0 gives pure fog colour, and a top byte of 128
// keeps about half.
constexpr const char* kFragmentShader = R"(#version 330 core
uniform sampler2D tex;
uniform int textured;
uniform int texel_alpha;
uniform int colour_key;
uniform int fog;
uniform vec3 fog_colour;
in vec4 v_colour;
in float v_fog;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec4 c = v_colour;
    if (textured != 0) {
        vec4 t = texture(tex, v_uv);
        if (texel_alpha != 0) c.a = t.a;
        else if (colour_key != 0 && t.a < 0.5) discard;
        c.rgb *= t.rgb;
    }
    if (fog != 0) c.rgb = mix(fog_colour, c.rgb, v_fog);
    frag = c;
}
)";

// SDL unloads the GL libraries when its video ends, and the driver's
// allocations outlive that: every library the context brought in (the GL
// and EGL dispatch, the vendor library, the driver and what it loaded)
// stays loaded for the process, so that a leak check can still name it.
bool gl_library(std::string_view name) {
    for (std::string_view part : {"libGL", "libEGL", "libOpenGL", "libglapi", "_dri.so", "libgallium", "libLLVM",
                                  "libdrm", "libgbm", "libwayland", "libxcb", "libX11", "libexpat", "libz3"})
        if (name.find(part) != std::string_view::npos) return true;
    return false;
}

// Pins the matching libraries that are loaded at the moment of the call, which is why it runs
// after the context has been created and the driver brought in.
void keep_gl_libraries() {
    std::vector<std::string> names;
    // The walk only collects names; reopening waits until it has ended, so the loader is not
    // re-entered from inside its own callback.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            // The main program is reported with an empty name, which matches none of the parts.
            if (info->dlpi_name != nullptr && gl_library(info->dlpi_name))
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    // RTLD_NOLOAD finds a library only if it is already in the process, and RTLD_NODELETE marks it
    // to stay. The dlclose then gives back the reference just taken without undoing that mark.
    for (const std::string& name : names)
        if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
}

// How texels are handed to glTexImage2D: the storage format the driver is asked for, then the
// channel order and the packing of the source data.
struct Upload {
    GLint internal;
    GLenum format, type;
};

// Joins two bytes, low one first, so the source needs no 16-bit alignment: bytes 0x34, 0x12 give
// 0x1234.
std::uint16_t word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Owns the window, the context and all GL objects made in it. Methods that touch GL call current()
// first, because another context may have been made current since the last call. Operations that
// read or change the picture flush the waiting batch first, so that they take effect in the order
// the caller issued them.
class GlDevice final : public GpuDevice {
public:
    explicit GlDevice(std::uint32_t budget) : budget_(budget) {}
    // Takes things down in reverse order of making: GL objects need the context, the context needs
    // its window, and the window needs SDL's video. Each step tests what exists, so a device whose
    // open() stopped half-way is also cleared up here.
    ~GlDevice() override {
        if (context_ != nullptr) {
            current();
            release_drawing();
            for (const auto& [id, held] : textures_) {
                const GLuint name = id;
                gl_.DeleteTextures(1, &name);
            }
            release_framebuffer();
            SDL_GL_DeleteContext(context_);
        }
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Each failure sets `why` and returns at once, leaving what was already made for the
    // destructor.
    bool open(std::string& why) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            why = SDL_GetError();
            return false;
        }
        // Set only after SDL's video has started, so that the destructor gives back exactly the
        // one reference taken here.
        video_ = true;
        // The attributes apply to windows and contexts made afterwards, so they must be set before
        // both.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        // The window stays hidden: it exists to give the context a surface, while drawing goes to
        // the framebuffer object.
        window_ = SDL_CreateWindow("3-D device", 0, 0, kBackWidth, kBackHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window_ == nullptr) {
            why = SDL_GetError();
            return false;
        }
        context_ = SDL_GL_CreateContext(window_);
        // Runs before the context is checked, so libraries loaded by a failed attempt are kept as
        // well.
        keep_gl_libraries();
        if (context_ == nullptr) {
            why = SDL_GetError();
            return false;
        }
        // The context is made current before the lookups, since on some platforms the addresses
        // belong to the current context.
        if (!current() || !load_all(gl_)) {
            why = "the OpenGL driver lacks entry points of version 3.3";
            return false;
        }
        // glGetString may return null, from which a std::string cannot be built, so null becomes
        // an empty string.
        const auto text = [&](GLenum e) {
            const auto* s = reinterpret_cast<const char*>(gl_.GetString(e));
            return std::string(s != nullptr ? s : "");
        };
        renderer_ = text(GL_RENDERER);
        version_ = text(GL_VERSION);
        return true;
    }

    std::string renderer() const override { return renderer_; }
    std::string version() const override { return version_; }
    bool hardware() const override { return true; }
    bool square_only() const override { return false; }
    std::vector<TexFormat> texture_formats() const override {
        return {TexFormat::Pal8, TexFormat::Rgb565, TexFormat::Rgb555, TexFormat::Argb4444};
    }

    // Replaces any earlier framebuffer. The result is the depth buffer's bit count, 24, or 0 after
    // releasing the partly built objects. Contents are not cleared here.
    int make_framebuffer(int colour_bits) override {
        if (!current()) return 0;
        release_framebuffer();
        // Any value but 15 is treated as 16. The choice is remembered because transfers pack
        // pixels by it, even when the storage falls back to 8 bits a channel.
        colour_bits_ = colour_bits == 15 ? 15 : 16;
        gl_.GenFramebuffers(1, &fbo_);
        gl_.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
        gl_.GenRenderbuffers(1, &depth_);
        gl_.BindRenderbuffer(GL_RENDERBUFFER, depth_);
        gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kBackWidth, kBackHeight);
        gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
        // 5:6:5 storage is a 4.1 format; a driver without it gets 8 bits a
        // channel, read back as 5:6:5 all the same.
        for (GLint internal : {colour_bits_ == 15 ? GL_RGB5_A1 : GL_RGB565, GL_RGBA8}) {
            // On the second pass this drops the texture whose format was rejected in the first.
            if (colour_ != 0) gl_.DeleteTextures(1, &colour_);
            gl_.GenTextures(1, &colour_);
            gl_.BindTexture(GL_TEXTURE_2D, colour_);
            // With a null pointer only storage is allocated; the RGBA and byte arguments must
            // still be a legal pair, but describe no data.
            gl_.TexImage2D(GL_TEXTURE_2D, 0, internal, kBackWidth, kBackHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            // The default minifying filter expects mipmaps, and there is just one level here.
            gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
            // A driver that does not know the sized format raises an error here. The errors are
            // drained so they do not linger, and the completeness check below decides whether this
            // format is usable.
            while (gl_.GetError() != GL_NO_ERROR) {
            }
            if (gl_.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
                gl_.Viewport(0, 0, kBackWidth, kBackHeight);
                return 24;
            }
        }
        release_framebuffer();
        return 0;
    }

    std::uint32_t budget() const override { return budget_; }
    std::uint32_t bytes_held() const override { return held_; }

    // Checks the arguments and the budget, turns the texels into a layout GL accepts, and
    // registers the texture only once the driver has taken it. The GL texture name doubles as the
    // id, so 0 is free to mean refusal.
    std::uint32_t create_texture(TexFormat f, int w, int h, const std::uint8_t* texels, const TexPalette* palette,
                                 bool keyed) override {
        if (w <= 0 || h <= 0 || w > kTextureSideMax || h > kTextureSideMax || texels == nullptr) return 0;
        if (f == TexFormat::Pal8 && palette == nullptr) return 0;
        // Sides are at most 1024 and texels at most 2 bytes, so the product is no more than 2 MiB
        // and fits in 32 bits. An 8-bit texture counts one byte a texel although it is stored as
        // four.
        const std::uint32_t bytes = static_cast<std::uint32_t>(w) * static_cast<std::uint32_t>(h) * bytes_per_texel(f);
        // Comparing with what is left avoids unsigned wrap in held_ + bytes. With a 16 MiB budget
        // and 15 MiB held, 1 MiB remains: a 1024 x 1024 palettised texture just fits, and a 16-bit
        // one of that size is refused.
        if (bytes > budget_ - std::min(held_, budget_)) return 0;
        if (!current()) return 0;
        flush();
        const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        Upload u{};
        const void* data = texels;
        // Formats GL cannot take as they are, and colour keys, become 8 bits
        // a channel, which holds every format's bits exactly.
        if (f == TexFormat::Pal8 || (keyed && f == TexFormat::Rgb565)) {
            // The scratch vector keeps its capacity between calls, so a run of uploads does not
            // allocate each time.
            rgba_.resize(n * 4);
            for (std::size_t i = 0; i < n; ++i) {
                std::uint32_t r, g, b;
                bool key;
                if (f == TexFormat::Pal8) {
                    const std::uint32_t c = (*palette)[texels[i]];
                    r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
                    // The key is the palette index, not the colour: index 5 stays solid even if
                    // its entry is as black as entry 0.
                    key = texels[i] == 0;
                } else {
                    const std::uint16_t v = word(texels + 2 * i);
                    // Scales each channel to 0..255 so that full intensity stays full: 31 * 255 /
                    // 31 is 255, where a plain shift left by three would stop at 248. A middle
                    // value of 16 becomes 131.
                    r = (v >> 11) * 255 / 31, g = (v >> 5 & 0x3F) * 255 / 63, b = (v & 0x1F) * 255 / 31;
                    key = v == 0;
                }
                rgba_[4 * i] = static_cast<std::uint8_t>(r);
                rgba_[4 * i + 1] = static_cast<std::uint8_t>(g);
                rgba_[4 * i + 2] = static_cast<std::uint8_t>(b);
                // Without `keyed` every texel is opaque, whatever its value.
                rgba_[4 * i + 3] = keyed && key ? 0 : 255;
            }
            u = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
            data = rgba_.data();
        } else if (f == TexFormat::Rgb565) {
            // Unkeyed 5:6:5 matches a GL packing and goes up straight from the caller's memory.
            u = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
        } else if (f == TexFormat::Rgb555) {
            words_.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                // The unused top bit is masked off first, so 0x8000 counts as value 0 for the key,
                // just as 0x0000 does.
                const std::uint16_t v = word(texels + 2 * i) & 0x7FFF;
                // The top bit serves as one-bit alpha. A keyed 0 stays 0 and is transparent, an
                // unkeyed 0 becomes 0x8000, opaque black, and 0x7C00 becomes 0xFC00, opaque red.
                words_[i] = keyed && v == 0 ? 0 : static_cast<std::uint16_t>(v | 0x8000);
            }
            u = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV};
            data = words_.data();
        } else {
            // BGRA with the reversed packing puts alpha in the top nibble, then red, green and
            // blue, which is the source's own layout, so no conversion is needed.
            u = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV};
        }
        // Errors left by earlier calls are drained, so the check after the upload reports on this
        // texture alone.
        while (gl_.GetError() != GL_NO_ERROR) {
        }
        GLuint name = 0;
        gl_.GenTextures(1, &name);
        gl_.BindTexture(GL_TEXTURE_2D, name);
        // Rows are packed without padding. GL's default alignment of 4 would misread a 16-bit
        // texture 3 texels wide, expecting 8 bytes a row instead of 6.
        gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl_.TexImage2D(GL_TEXTURE_2D, 0, u.internal, w, h, 0, u.format, u.type, data);
        // Filtering without mipmaps makes the single level a complete texture; when drawing, the
        // sampler object's settings take the place of these.
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        if (name == 0 || gl_.GetError() != GL_NO_ERROR) {
            if (name != 0) gl_.DeleteTextures(1, &name);
            return 0;
        }
        // The alpha flag later tells the shader to take alpha from the texel. Recording the size
        // lets deletion subtract the same amount that was added.
        textures_[name] = {bytes, f == TexFormat::Argb4444};
        held_ += bytes;
        return name;
    }

    void delete_texture(std::uint32_t id) override {
        const auto it = textures_.find(id);
        // An unknown id, including 0 or one already deleted, is ignored. If the context cannot be
        // made current, the entry and its bytes stay on the books.
        if (it == textures_.end() || !current()) return;
        const GLuint name = id;
        gl_.DeleteTextures(1, &name);
        flush();
        held_ -= it->second.bytes;
        textures_.erase(it);
    }

    void upload_rect(int x, int y, int w, int h, const std::uint16_t* pixels, int pitch) override {
        ClippedRect c;
        if (fbo_ == 0 || pixels == nullptr || !clip_to_back(x, y, w, h, c) || !current()) return;
        // Triangles drawn before this call must land beneath the uploaded pixels, so they go out
        // first.
        flush();
        gl_.BindTexture(GL_TEXTURE_2D, colour_);
        gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // The buffer is kept top row first, at GL's y 0: the device's fill rule
        // (top and left edges drawn) is then GL's own.
        words_.resize(static_cast<std::size_t>(c.w));
        for (int row = 0; row < c.h; ++row) {
            // Skips the rows and columns cut off by clipping. With y = -10, dy is 10, so the first
            // row uploaded is source row 10 and it lands at buffer row 0.
            const std::uint16_t* in = pixels + static_cast<std::ptrdiff_t>(row + c.dy) * pitch + c.dx;
            GLenum format = GL_RGB, type = GL_UNSIGNED_SHORT_5_6_5;
            if (colour_bits_ == 15) {
                // The 5:5:5 pixel's spare bit is GL's alpha bit here; setting it keeps the back
                // buffer opaque.
                for (int i = 0; i < c.w; ++i) words_[i] = static_cast<std::uint16_t>(in[i] | 0x8000);
                format = GL_BGRA, type = GL_UNSIGNED_SHORT_1_5_5_5_REV;
            } else {
                std::copy_n(in, c.w, words_.begin());
            }
            gl_.TexSubImage2D(GL_TEXTURE_2D, 0, c.x, c.y + row, c.w, 1, format, type,
                              words_.data());
        }
    }

    void read_rect(int x, int y, int w, int h, std::uint16_t* out, int pitch) override {
        ClippedRect c;
        if (fbo_ == 0 || out == nullptr || !clip_to_back(x, y, w, h, c) || !current()) return;
        // Waiting triangles are drawn first, or the pixels read would lack them.
        flush();
        gl_.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
        gl_.PixelStorei(GL_PACK_ALIGNMENT, 1);
        // The clipped rectangle is read tightly packed into scratch memory, then spread out by the
        // caller's pitch. Pixels of `out` that fall outside the buffer are left untouched.
        words_.resize(static_cast<std::size_t>(c.w) * static_cast<std::size_t>(c.h));
        const bool low = colour_bits_ == 15;
        gl_.ReadPixels(c.x, c.y, c.w, c.h, low ? GL_BGRA : GL_RGB,
                       low ? GL_UNSIGNED_SHORT_1_5_5_5_REV : GL_UNSIGNED_SHORT_5_6_5, words_.data());
        for (int row = 0; row < c.h; ++row) {
            const std::uint16_t* in = words_.data() + static_cast<std::size_t>(row) * c.w;
            std::uint16_t* to = out + static_cast<std::ptrdiff_t>(row + c.dy) * pitch + c.dx;
            // Drops the alpha bit again, so a 15-bit pixel comes back in the form upload_rect was
            // given: 0xFC00 is returned as 0x7C00.
            for (int i = 0; i < c.w; ++i) to[i] = low ? static_cast<std::uint16_t>(in[i] & 0x7FFF) : in[i];
        }
    }

    void clear_depth(int x, int y, int w, int h) override {
        ClippedRect c;
        if (fbo_ == 0 || !clip_to_back(x, y, w, h, c) || !current()) return;
        // Triangles still waiting must be tested against the old depths, not the cleared ones.
        flush();
        gl_.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
        // glClear ignores the viewport, so the scissor box is what limits it to the rectangle. It
        // is switched off afterwards because flush() does not set it and would draw clipped.
        gl_.Enable(GL_SCISSOR_TEST);
        gl_.Scissor(c.x, c.y, c.w, c.h);
        // Clearing obeys the depth mask, which a batch drawn without depth leaves off; the clear
        // would then do nothing.
        gl_.DepthMask(GL_TRUE);
        gl_.ClearDepth(1.0);
        gl_.Clear(GL_DEPTH_BUFFER_BIT);
        gl_.Disable(GL_SCISSOR_TEST);
    }

    // Copies the vertices, so the caller may reuse its memory at once. Without a framebuffer the
    // triangles are dropped.
    void draw_triangles(const DrawState& s, std::span<const GpuVertex> v) override {
        if (fbo_ == 0) return;
        // The waiting triangles belong to the old state, so they are drawn before it is
        // overwritten. Equal states keep adding to one batch, which saves draw calls.
        if (!batch_.empty() && !(s == batch_state_)) flush();
        batch_state_ = s;
        // Adding 3 to i, rather than subtracting from the size, avoids unsigned wrap on short
        // spans. Seven vertices make two triangles and the last vertex is ignored.
        for (std::size_t i = 0; i + 3 <= v.size(); i += 3)
            if (drawable(v[i]) && drawable(v[i + 1]) && drawable(v[i + 2])) batch_.insert(batch_.end(), &v[i], &v[i] + 3);
    }

    // Sets all the state the draw depends on, since other calls change bindings and masks in
    // between, then sends the batch as one draw and empties it. An empty batch returns before
    // touching the context, so the call is cheap to repeat.
    void flush() override {
        if (batch_.empty()) return;
        if (!current() || !ready_drawing()) {
            // The batch is discarded when it cannot be drawn; otherwise it would grow without
            // limit on a device whose shaders failed.
            batch_.clear();
            return;
        }
        const DrawState& s = batch_state_;
        gl_.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
        gl_.Viewport(0, 0, kBackWidth, kBackHeight);
        gl_.UseProgram(program_);
        gl_.BindVertexArray(vao_);
        gl_.BindBuffer(GL_ARRAY_BUFFER, vbo_);
        // Respecifying the whole store each time lets the driver hand out fresh memory rather than
        // wait for an earlier draw to finish with the old.
        gl_.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(batch_.size() * sizeof(GpuVertex)), batch_.data(),
                       GL_STREAM_DRAW);
        gl_.Enable(GL_DEPTH_TEST);
        // Clamping replaces clipping at the near and far planes: a vertex with sz 1.2 stays in the
        // picture and its depth is held at 1.
        gl_.Enable(GL_DEPTH_CLAMP);
        gl_.DepthRange(0.0, 1.0);
        // Without depth the test stays enabled but passes everything, and the mask below keeps the
        // z-buffer unchanged.
        gl_.DepthFunc(s.depth ? GL_LEQUAL : GL_ALWAYS);
        gl_.DepthMask(s.depth ? GL_TRUE : GL_FALSE);
        gl_.Disable(GL_CULL_FACE);
        if (s.blend) {
            gl_.Enable(GL_BLEND);
            gl_.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        } else {
            gl_.Disable(GL_BLEND);
        }
        const auto held = textures_.find(s.texture);
        // An id that is not in the map counts as untextured, so the triangles appear in their
        // vertex colour.
        const bool textured = s.texture != 0 && held != textures_.end();
        gl_.ActiveTexture(GL_TEXTURE0);
        gl_.BindTexture(GL_TEXTURE_2D, textured ? s.texture : 0);
        // Wrap and filter belong to the draw state, not the texture. A sampler overrides the
        // texture's own settings, so one texture can be drawn both ways without being altered.
        gl_.BindSampler(0, sampler_);
        const GLint address = s.wrap ? GL_REPEAT : GL_CLAMP_TO_EDGE;
        const GLint filter = s.linear ? GL_LINEAR : GL_NEAREST;
        gl_.SamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, address);
        gl_.SamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, address);
        gl_.SamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, filter);
        gl_.SamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, filter);
        // The sampler uniform holds a texture unit number, not a texture name: 0 stands for
        // GL_TEXTURE0.
        gl_.Uniform1i(u_tex_, 0);
        gl_.Uniform1i(u_textured_, textured ? 1 : 0);
        gl_.Uniform1i(u_texel_alpha_, textured && held->second.alpha ? 1 : 0);
        gl_.Uniform1i(u_key_, s.colour_key ? 1 : 0);
        gl_.Uniform1i(u_fog_, s.fog ? 1 : 0);
        // Splits 0xRRGGBB into channels from 0 to 1: 0xFF8000 gives 1.0, about 0.502 and 0.
        gl_.Uniform3f(u_fog_colour_, static_cast<float>(s.fog_colour >> 16 & 0xFF) / 255.0f,
                      static_cast<float>(s.fog_colour >> 8 & 0xFF) / 255.0f,
                      static_cast<float>(s.fog_colour & 0xFF) / 255.0f);
        gl_.DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(batch_.size()));
        gl_.BindVertexArray(0);
        gl_.UseProgram(0);
        batch_.clear();
    }

private:
    // Returns 0 when compilation fails, having deleted the shader, so the caller has only
    // successes to free.
    GLuint compile(GLenum kind, const char* source) {
        const GLuint sh = gl_.CreateShader(kind);
        gl_.ShaderSource(sh, 1, &source, nullptr);
        gl_.CompileShader(sh);
        GLint ok = 0;
        gl_.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
        if (ok == 0) {
            gl_.DeleteShader(sh);
            return 0;
        }
        return sh;
    }

    // The one program, its vertex array and the sampler, made on first use.
    bool ready_drawing() {
        if (program_ != 0) return true;
        // A failure is remembered, so a driver that rejects the shaders is not made to compile
        // them again for each batch.
        if (drawing_failed_) return false;
        const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader), fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
        GLint ok = 0;
        if (vs != 0 && fs != 0) {
            program_ = gl_.CreateProgram();
            gl_.AttachShader(program_, vs);
            gl_.AttachShader(program_, fs);
            gl_.LinkProgram(program_);
            gl_.GetProgramiv(program_, GL_LINK_STATUS, &ok);
        }
        // An attached shader is only marked for deletion and lives as long as the program, so both
        // can be let go here whether or not linking worked.
        if (vs != 0) gl_.DeleteShader(vs);
        if (fs != 0) gl_.DeleteShader(fs);
        if (ok == 0) {
            if (program_ != 0) gl_.DeleteProgram(program_);
            program_ = 0;
            drawing_failed_ = true;
            return false;
        }
        u_tex_ = gl_.GetUniformLocation(program_, "tex");
        u_textured_ = gl_.GetUniformLocation(program_, "textured");
        u_texel_alpha_ = gl_.GetUniformLocation(program_, "texel_alpha");
        u_key_ = gl_.GetUniformLocation(program_, "colour_key");
        u_fog_ = gl_.GetUniformLocation(program_, "fog");
        u_fog_colour_ = gl_.GetUniformLocation(program_, "fog_colour");
        gl_.GenVertexArrays(1, &vao_);
        // The vertex array records the attribute layout along with the buffer bound at each
        // glVertexAttribPointer call, so both must be bound before those calls. Later draws need
        // only bind the array.
        gl_.BindVertexArray(vao_);
        gl_.GenBuffers(1, &vbo_);
        gl_.BindBuffer(GL_ARRAY_BUFFER, vbo_);
        constexpr GLsizei stride = sizeof(GpuVertex);
        gl_.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(GpuVertex, sx)));
        // Normalised bytes reach the shader as 0..1. On a little-endian machine 0xAARRGGBB lies in
        // memory as blue, green, red, alpha, which is why the shader reorders the colour with zyxw
        // and finds the fog factor in specular.w.
        gl_.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                                reinterpret_cast<void*>(offsetof(GpuVertex, colour)));
        gl_.VertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                                reinterpret_cast<void*>(offsetof(GpuVertex, specular)));
        gl_.VertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(GpuVertex, tu)));
        for (GLuint i = 0; i < 4; ++i) gl_.EnableVertexAttribArray(i);
        gl_.BindVertexArray(0);
        gl_.GenSamplers(1, &sampler_);
        return true;
    }

    // Needs the context current. Zeroing the names makes a second call harmless and lets
    // ready_drawing() build everything anew.
    void release_drawing() {
        if (program_ != 0) gl_.DeleteProgram(program_);
        if (vbo_ != 0) gl_.DeleteBuffers(1, &vbo_);
        if (vao_ != 0) gl_.DeleteVertexArrays(1, &vao_);
        if (sampler_ != 0) gl_.DeleteSamplers(1, &sampler_);
        program_ = vbo_ = vao_ = sampler_ = 0;
    }

    bool drawing_failed_ = false;
    // False also when there is no context yet, so callers can use it as their one test before
    // touching GL.
    bool current() { return context_ != nullptr && SDL_GL_MakeCurrent(window_, context_) == 0; }
    // Deletes what exists and zeroes the names, so it serves a half-built framebuffer as well.
    // fbo_ at 0 is what the other methods test to learn that there is no back buffer.
    void release_framebuffer() {
        if (fbo_ != 0) gl_.DeleteFramebuffers(1, &fbo_);
        if (depth_ != 0) gl_.DeleteRenderbuffers(1, &depth_);
        if (colour_ != 0) gl_.DeleteTextures(1, &colour_);
        fbo_ = depth_ = colour_ = 0;
    }

    std::uint32_t budget_;
    // Sum of the `bytes` of the entries in textures_; creation and deletion must change both
    // together.
    std::uint32_t held_ = 0;
    bool video_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    // Null pointers until load_all() has filled them.
    GlFunctions gl_{};
    std::string renderer_, version_;
    GLuint fbo_ = 0, depth_ = 0, colour_ = 0;
    int colour_bits_ = 16;
    struct Held {
        std::uint32_t bytes;
        bool alpha;  // the format has its own alpha
    };
    // Keyed by GL texture name. The back buffer's colour texture is not listed and does not count
    // against the budget.
    std::unordered_map<std::uint32_t, Held> textures_;
    GLuint program_ = 0, vao_ = 0, vbo_ = 0, sampler_ = 0;
    GLint u_tex_ = -1, u_textured_ = -1, u_texel_alpha_ = -1, u_key_ = -1, u_fog_ = -1, u_fog_colour_ = -1;
    // Applies to the vertices in batch_ and has meaning only while there are some.
    DrawState batch_state_;
    std::vector<GpuVertex> batch_;
    // Scratch space for conversions, with no contents to rely on between calls; words_ is shared
    // by texture creation and both rectangle transfers.
    std::vector<std::uint8_t> rgba_;
    std::vector<std::uint16_t> words_;
};

}  // namespace

// On failure the half-opened device is destroyed on return, which releases whatever open() had
// obtained; `why` belongs to the caller and survives it.
std::unique_ptr<GpuDevice> open_gl_device(std::uint32_t budget, std::string& why) {
    auto d = std::make_unique<GlDevice>(budget);
    if (!d->open(why)) return nullptr;
    return d;
}

}  // namespace orvane::platform
