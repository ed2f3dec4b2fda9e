#include "platform/gl_device.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <GL/glcorearb.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace orvane::platform {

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
};

template <class F>
bool load(F& f, const char* name) {
    f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
    return f != nullptr;
}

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
           load(gl.Viewport, "glViewport");
}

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

void keep_gl_libraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name != nullptr && gl_library(info->dlpi_name))
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names)
        if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
}

struct Upload {
    GLint internal;
    GLenum format, type;
};

std::uint16_t word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

class GlDevice final : public GpuDevice {
public:
    explicit GlDevice(std::uint32_t budget) : budget_(budget) {}
    ~GlDevice() override {
        if (context_ != nullptr) {
            current();
            for (const auto& [id, bytes] : textures_) {
                const GLuint name = id;
                gl_.DeleteTextures(1, &name);
            }
            release_framebuffer();
            SDL_GL_DeleteContext(context_);
        }
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool open(std::string& why) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            why = SDL_GetError();
            return false;
        }
        video_ = true;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ = SDL_CreateWindow("3-D device", 0, 0, kBackWidth, kBackHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window_ == nullptr) {
            why = SDL_GetError();
            return false;
        }
        context_ = SDL_GL_CreateContext(window_);
        keep_gl_libraries();
        if (context_ == nullptr) {
            why = SDL_GetError();
            return false;
        }
        if (!current() || !load_all(gl_)) {
            why = "the OpenGL driver lacks entry points of version 3.3";
            return false;
        }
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

    int make_framebuffer(int colour_bits) override {
        if (!current()) return 0;
        release_framebuffer();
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
            if (colour_ != 0) gl_.DeleteTextures(1, &colour_);
            gl_.GenTextures(1, &colour_);
            gl_.BindTexture(GL_TEXTURE_2D, colour_);
            gl_.TexImage2D(GL_TEXTURE_2D, 0, internal, kBackWidth, kBackHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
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

    std::uint32_t create_texture(TexFormat f, int w, int h, const std::uint8_t* texels, const TexPalette* palette,
                                 bool keyed) override {
        if (w <= 0 || h <= 0 || w > kTextureSideMax || h > kTextureSideMax || texels == nullptr) return 0;
        if (f == TexFormat::Pal8 && palette == nullptr) return 0;
        const std::uint32_t bytes = static_cast<std::uint32_t>(w) * static_cast<std::uint32_t>(h) * bytes_per_texel(f);
        if (bytes > budget_ - std::min(held_, budget_)) return 0;
        if (!current()) return 0;
        const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        Upload u{};
        const void* data = texels;
        // Formats GL cannot take as they are, and colour keys, become 8 bits
        // a channel, which holds every format's bits exactly.
        if (f == TexFormat::Pal8 || (keyed && f == TexFormat::Rgb565)) {
            rgba_.resize(n * 4);
            for (std::size_t i = 0; i < n; ++i) {
                std::uint32_t r, g, b;
                bool key;
                if (f == TexFormat::Pal8) {
                    const std::uint32_t c = (*palette)[texels[i]];
                    r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
                    key = texels[i] == 0;
                } else {
                    const std::uint16_t v = word(texels + 2 * i);
                    r = (v >> 11) * 255 / 31, g = (v >> 5 & 0x3F) * 255 / 63, b = (v & 0x1F) * 255 / 31;
                    key = v == 0;
                }
                rgba_[4 * i] = static_cast<std::uint8_t>(r);
                rgba_[4 * i + 1] = static_cast<std::uint8_t>(g);
                rgba_[4 * i + 2] = static_cast<std::uint8_t>(b);
                rgba_[4 * i + 3] = keyed && key ? 0 : 255;
            }
            u = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
            data = rgba_.data();
        } else if (f == TexFormat::Rgb565) {
            u = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
        } else if (f == TexFormat::Rgb555) {
            words_.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint16_t v = word(texels + 2 * i) & 0x7FFF;
                words_[i] = keyed && v == 0 ? 0 : static_cast<std::uint16_t>(v | 0x8000);
            }
            u = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV};
            data = words_.data();
        } else {
            u = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV};
        }
        while (gl_.GetError() != GL_NO_ERROR) {
        }
        GLuint name = 0;
        gl_.GenTextures(1, &name);
        gl_.BindTexture(GL_TEXTURE_2D, name);
        gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl_.TexImage2D(GL_TEXTURE_2D, 0, u.internal, w, h, 0, u.format, u.type, data);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        if (name == 0 || gl_.GetError() != GL_NO_ERROR) {
            if (name != 0) gl_.DeleteTextures(1, &name);
            return 0;
        }
        textures_[name] = bytes;
        held_ += bytes;
        return name;
    }

    void delete_texture(std::uint32_t id) override {
        const auto it = textures_.find(id);
        if (it == textures_.end() || !current()) return;
        const GLuint name = id;
        gl_.DeleteTextures(1, &name);
        held_ -= it->second;
        textures_.erase(it);
    }

    void upload_rect(int x, int y, int w, int h, const std::uint16_t* pixels, int pitch) override {
        ClippedRect c;
        if (fbo_ == 0 || pixels == nullptr || !clip_to_back(x, y, w, h, c) || !current()) return;
        gl_.BindTexture(GL_TEXTURE_2D, colour_);
        gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // GL counts rows from the bottom: one row at a time, flipped.
        words_.resize(static_cast<std::size_t>(c.w));
        for (int row = 0; row < c.h; ++row) {
            const std::uint16_t* in = pixels + static_cast<std::ptrdiff_t>(row + c.dy) * pitch + c.dx;
            GLenum format = GL_RGB, type = GL_UNSIGNED_SHORT_5_6_5;
            if (colour_bits_ == 15) {
                for (int i = 0; i < c.w; ++i) words_[i] = static_cast<std::uint16_t>(in[i] | 0x8000);
                format = GL_BGRA, type = GL_UNSIGNED_SHORT_1_5_5_5_REV;
            } else {
                std::copy_n(in, c.w, words_.begin());
            }
            gl_.TexSubImage2D(GL_TEXTURE_2D, 0, c.x, kBackHeight - 1 - (c.y + row), c.w, 1, format, type,
                              words_.data());
        }
    }

    void read_rect(int x, int y, int w, int h, std::uint16_t* out, int pitch) override {
        ClippedRect c;
        if (fbo_ == 0 || out == nullptr || !clip_to_back(x, y, w, h, c) || !current()) return;
        gl_.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
        gl_.PixelStorei(GL_PACK_ALIGNMENT, 1);
        words_.resize(static_cast<std::size_t>(c.w) * static_cast<std::size_t>(c.h));
        const bool low = colour_bits_ == 15;
        gl_.ReadPixels(c.x, kBackHeight - (c.y + c.h), c.w, c.h, low ? GL_BGRA : GL_RGB,
                       low ? GL_UNSIGNED_SHORT_1_5_5_5_REV : GL_UNSIGNED_SHORT_5_6_5, words_.data());
        for (int row = 0; row < c.h; ++row) {
            const std::uint16_t* in = words_.data() + static_cast<std::size_t>(c.h - 1 - row) * c.w;
            std::uint16_t* to = out + static_cast<std::ptrdiff_t>(row + c.dy) * pitch + c.dx;
            for (int i = 0; i < c.w; ++i) to[i] = low ? static_cast<std::uint16_t>(in[i] & 0x7FFF) : in[i];
        }
    }

private:
    bool current() { return context_ != nullptr && SDL_GL_MakeCurrent(window_, context_) == 0; }
    void release_framebuffer() {
        if (fbo_ != 0) gl_.DeleteFramebuffers(1, &fbo_);
        if (depth_ != 0) gl_.DeleteRenderbuffers(1, &depth_);
        if (colour_ != 0) gl_.DeleteTextures(1, &colour_);
        fbo_ = depth_ = colour_ = 0;
    }

    std::uint32_t budget_;
    std::uint32_t held_ = 0;
    bool video_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    GlFunctions gl_{};
    std::string renderer_, version_;
    GLuint fbo_ = 0, depth_ = 0, colour_ = 0;
    int colour_bits_ = 16;
    std::unordered_map<std::uint32_t, std::uint32_t> textures_;  // id -> bytes
    std::vector<std::uint8_t> rgba_;
    std::vector<std::uint16_t> words_;
};

}  // namespace

std::unique_ptr<GpuDevice> open_gl_device(std::uint32_t budget, std::string& why) {
    auto d = std::make_unique<GlDevice>(budget);
    if (!d->open(why)) return nullptr;
    return d;
}

}  // namespace orvane::platform
