/*
 * Shows the game's pictures through an SDL window and carries events between SDL's queue and
 * WindowEvent. VideoWindow::open builds the window and renderer. Each present then gets a fitting
 * texture from texture_for, widens the pixels into it and draws it scaled. The SDL handles sit
 * together in one struct, whose destructor takes them down. The free event functions share nothing
 * with the window but SDL's own queue: translate turns an SDL event into a WindowEvent, and
 * post_event goes the other way for the kinds it accepts.
 */
#include "platform/sdl_video.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/keys.h"

// The window's events carry SDL's scancodes and button numbers as they are:
// the platform's key names must be the same numbers.
static_assert(static_cast<int>(orvane::platform::Key::A) == SDL_SCANCODE_A &&
              static_cast<int>(orvane::platform::Key::K1) == SDL_SCANCODE_1 &&
              static_cast<int>(orvane::platform::Key::RETURN) == SDL_SCANCODE_RETURN &&
              static_cast<int>(orvane::platform::Key::F1) == SDL_SCANCODE_F1 &&
              static_cast<int>(orvane::platform::Key::KP_0) == SDL_SCANCODE_KP_0 &&
              static_cast<int>(orvane::platform::Key::RGUI) == SDL_SCANCODE_RGUI &&
              orvane::platform::kKeyCount == SDL_NUM_SCANCODES);
static_assert(static_cast<int>(orvane::platform::MouseButton::Left) == SDL_BUTTON_LEFT &&
              static_cast<int>(orvane::platform::MouseButton::Middle) == SDL_BUTTON_MIDDLE &&
              static_cast<int>(orvane::platform::MouseButton::Right) == SDL_BUTTON_RIGHT &&
              static_cast<int>(orvane::platform::MouseButton::X1) == SDL_BUTTON_X1);

namespace orvane::platform {

// Holds the three handles and one start of the video subsystem. It must be made only after
// SDL_InitSubSystem succeeded, as its destructor always gives that start back. The null tests let
// it clean up after an open that got only part of the way; the texture goes before the renderer it
// belongs to, and the renderer before its window.
struct VideoWindow::Sdl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    ~Sdl() {
        if (texture != nullptr) SDL_DestroyTexture(texture);
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

namespace {

// The 24-bit colour of a 16-bit pixel, each component's top bits repeated
// into its low ones so that full intensity stays full.
template <int RedShift, int GreenBits>
void widen_row(const std::uint8_t* __restrict in, std::uint32_t* __restrict out, int w) {
    for (int x = 0; x < w; ++x) {
        // The low byte comes first in memory, whatever the alignment of the row.
        const std::uint32_t p = static_cast<std::uint32_t>(in[2 * x] | in[2 * x + 1] << 8);
        // The shifts bind tighter than the masks. In 5:6:5 (RedShift 11, GreenBits 6) the pixel
        // 0xF800 gives r = 31 and g = b = 0, and r becomes 248 | 7 = 255, so the word is 0xFF0000.
        const std::uint32_t r = p >> RedShift & 31, g = p >> 5 & ((1u << GreenBits) - 1), b = p & 31;
        // Six green bits go up by 2 and repeat their top two: 32 becomes 128 | 2 = 130. Five go up
        // by 3 and repeat their top three, as red and blue do.
        const std::uint32_t g8 = g << (8 - GreenBits) | g >> (2 * GreenBits - 8);
        out[x] = (r << 3 | r >> 2) << 16 | g8 << 8 | (b << 3 | b >> 2);
    }
}

}  // namespace

std::unique_ptr<VideoWindow> VideoWindow::open(const std::string& title, int width, int height, std::string& why) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<VideoWindow> w(new VideoWindow);
    // From here on the early returns need no cleanup of their own: destroying `w` releases
    // whatever was made and stops the subsystem.
    w->sdl_ = std::make_unique<Sdl>();
    Sdl& s = *w->sdl_;
    // At the desktop size the display mode is left alone, so width and height do not decide what
    // the window covers; the logical size set below does the scaling.
    s.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (s.window != nullptr) s.renderer = SDL_CreateRenderer(s.window, -1, 0);
    // One test covers both failures, since no renderer is tried without a window. The error text
    // is copied before the return, because the teardown makes further SDL calls.
    if (s.renderer == nullptr) {
        why = SDL_GetError();
        return nullptr;
    }
    // The game's pixels stay sharp: each is scaled as a block.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // SDL reads the scaling hint when a texture is created, so it has to be set before the first
    // texture_for.
    SDL_RenderSetLogicalSize(s.renderer, width, height);
    SDL_RendererInfo info{};
    // When the query fails the renderer counts as one that loses its picture, which costs a clear
    // at each present but leaves no stale bars.
    w->keeps_picture_ = SDL_GetRendererInfo(s.renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    return w;
}

// Defined here because the unique_ptr can only delete Sdl where that type is complete.
VideoWindow::~VideoWindow() = default;

// Makes s.texture fit the picture, keeping the present one while size and format stay the same.
// After a failed creation the handle is null, so the next call tries again instead of trusting the
// recorded size.
bool VideoWindow::texture_for(int w, int h, PixelFormat f) {
    Sdl& s = *sdl_;
    if (s.texture != nullptr && w == tex_w_ && h == tex_h_ && f == tex_format_) return true;
    if (s.texture != nullptr) SDL_DestroyTexture(s.texture);
    // Every picture is turned into 24-bit colour on its way in: SDL has no
    // palettised textures, and a software renderer scales a texture of the
    // window's own format many times faster than one it must convert.
    s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (s.texture == nullptr) {
        error_ = SDL_GetError();
        return false;
    }
    tex_w_ = w;
    tex_h_ = h;
    tex_format_ = f;
    // The logical size follows the picture, so a change from 640 x 480 to 320 x 200 also changes
    // the scale and the bars.
    SDL_RenderSetLogicalSize(s.renderer, w, h);
    return true;
}

bool VideoWindow::present(const std::uint8_t* pixels, int w, int h, int pitch, PixelFormat f,
                          const std::array<std::uint32_t, 256>* palette) {
    // Unusable arguments give false without touching last_error(); only a refusal by SDL sets it.
    if (pixels == nullptr || w <= 0 || h <= 0 || !texture_for(w, h, f)) return false;
    Sdl& s = *sdl_;
    if (f == PixelFormat::Index8 && palette == nullptr) return false;
    void* out = nullptr;
    int out_pitch = 0;
    // A locked texture need not hold its former pixels, so each row is written in full. Its rows
    // may be longer than w * 4 bytes, hence the separate out_pitch.
    if (SDL_LockTexture(s.texture, nullptr, &out, &out_pitch) != 0) {
        error_ = SDL_GetError();
        return false;
    }
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(out) +
                                                     static_cast<std::ptrdiff_t>(y) * out_pitch);
        if (f == PixelFormat::Index8) {
            // Palette words are already 0xRRGGBB, the layout of the texture, and a byte index
            // cannot leave the 256 entries.
            for (int x = 0; x < w; ++x) row[x] = (*palette)[in[x]];
        } else if (f == PixelFormat::Rgb555) {
            widen_row<10, 5>(in, row, w);
        } else {
            widen_row<11, 6>(in, row, w);
        }
    }
    SDL_UnlockTexture(s.texture);
    // A software renderer keeps its picture between presents: the bars
    // beside a picture of another shape are cleared once, when it changes.
    if (!keeps_picture_ || cleared_for_ != tex_w_ * 65536 + tex_h_) {
        SDL_RenderClear(s.renderer);
        // Width and height packed in one number: 640 x 480 gives 41,943,520. The starting value of
        // -1 matches no size, so the first present clears.
        cleared_for_ = tex_w_ * 65536 + tex_h_;
    }
    SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr);
    SDL_RenderPresent(s.renderer);
    ++presents_;
    return true;
}

void VideoWindow::raise() {
    SDL_ShowWindow(sdl_->window);
    SDL_RaiseWindow(sdl_->window);
}

void VideoWindow::show_cursor(bool shown) { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

// Reads all three settings before changing the first, so that the result describes the pointer as
// it was before the loan. Hand that result to take_back_pointer.
VideoWindow::PointerState VideoWindow::lend_pointer() {
    PointerState was;
    was.relative = SDL_GetRelativeMouseMode() == SDL_TRUE;
    was.grabbed = SDL_GetWindowGrab(sdl_->window) == SDL_TRUE;
    was.shown = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_SetWindowGrab(sdl_->window, SDL_FALSE);
    SDL_ShowCursor(SDL_ENABLE);
    return was;
}

void VideoWindow::take_back_pointer(const PointerState& was) {
    SDL_SetWindowGrab(sdl_->window, was.grabbed ? SDL_TRUE : SDL_FALSE);
    SDL_SetRelativeMouseMode(was.relative ? SDL_TRUE : SDL_FALSE);
    SDL_ShowCursor(was.shown ? SDL_ENABLE : SDL_DISABLE);
    raise();
}

namespace {

WindowEvent input(InputEvent e) { return {WindowEvent::Input, e}; }

// Gives a kind other than None for each event: the callers use None for an empty queue or a failed
// wait, so an event of no interest has to be Other.
WindowEvent translate(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT: return {WindowEvent::Quit};
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) return {WindowEvent::FocusLost};
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) return {WindowEvent::FocusGained};
            return {WindowEvent::Other};
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // The repeat flag travels in x, where post_event looks for it too.
            return input({e.type == SDL_KEYDOWN ? InputEvent::KeyDown : InputEvent::KeyUp, e.key.keysym.scancode, 0,
                          e.key.repeat});
        case SDL_MOUSEMOTION:
            return input({InputEvent::MouseMotion, 0, 0, e.motion.x, e.motion.y, e.motion.xrel, e.motion.yrel});
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return input({e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::MouseDown : InputEvent::MouseUp, e.button.button,
                          0, e.button.x, e.button.y});
        case SDL_MOUSEWHEEL: return input({InputEvent::MouseWheel, 0, 0, 0, 0, e.wheel.x, e.wheel.y});
        case SDL_JOYAXISMOTION: return input({InputEvent::JoyAxis, e.jaxis.axis, e.jaxis.which, e.jaxis.value});
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            return input({e.type == SDL_JOYBUTTONDOWN ? InputEvent::JoyDown : InputEvent::JoyUp, e.jbutton.button,
                          e.jbutton.which});
        case SDL_JOYHATMOTION: return input({InputEvent::JoyHat, e.jhat.hat, e.jhat.which, e.jhat.value});
        // SDL's `which` is a device index when a joystick arrives but an instance id when it
        // leaves, so the two numbers cannot be matched with each other.
        case SDL_JOYDEVICEADDED: return input({InputEvent::JoyAdded, 0, e.jdevice.which});
        case SDL_JOYDEVICEREMOVED: return input({InputEvent::JoyRemoved, 0, e.jdevice.which});
        default: return {WindowEvent::Other};
    }
}

// Guards the queue functions below. Starting SDL's video starts its events as well, so an open
// window is enough for this to hold.
bool events_running() { return SDL_WasInit(SDL_INIT_EVENTS) != 0; }

}  // namespace

WindowEvent poll_event() {
    SDL_Event e;
    if (!events_running() || SDL_PollEvent(&e) == 0) return {};
    return translate(e);
}

WindowEvent wait_event(int timeout_ms) {
    SDL_Event e;
    if (!events_running()) return {};
    // A negative timeout waits without limit, so coming back empty means failure and gives None.
    if (timeout_ms < 0) return SDL_WaitEvent(&e) != 0 ? translate(e) : WindowEvent{};
    // With the queue running, a timed wait fails only by its time running out.
    return SDL_WaitEventTimeout(&e, timeout_ms) != 0 ? translate(e) : WindowEvent{WindowEvent::Other};
}

int waiting_events() {
    if (!events_running()) return 0;
    // Peeping does not collect from the system by itself, hence the pump first. A null buffer
    // makes SDL count without removing, and its -1 for an error becomes 0.
    SDL_PumpEvents();
    return std::max(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
}

bool post_event(const WindowEvent& w) {
    if (!events_running()) return false;
    SDL_Event e;
    // Fields not set below, such as the window id and the key symbol, go out as zero.
    std::memset(&e, 0, sizeof e);
    switch (w.kind) {
        case WindowEvent::Quit: e.type = SDL_QUIT; break;
        case WindowEvent::FocusLost:
        case WindowEvent::FocusGained:
            e.type = SDL_WINDOWEVENT;
            e.window.event = w.kind == WindowEvent::FocusLost ? SDL_WINDOWEVENT_FOCUS_LOST : SDL_WINDOWEVENT_FOCUS_GAINED;
            break;
        case WindowEvent::Input: {
            const InputEvent& in = w.input;
            switch (in.kind) {
                case InputEvent::KeyDown:
                case InputEvent::KeyUp:
                    e.type = in.kind == InputEvent::KeyDown ? SDL_KEYDOWN : SDL_KEYUP;
                    e.key.state = in.kind == InputEvent::KeyDown ? SDL_PRESSED : SDL_RELEASED;
                    e.key.repeat = static_cast<Uint8>(in.x != 0);
                    e.key.keysym.scancode = static_cast<SDL_Scancode>(in.code);
                    break;
                case InputEvent::MouseMotion:
                    e.type = SDL_MOUSEMOTION;
                    e.motion.x = in.x;
                    e.motion.y = in.y;
                    e.motion.xrel = in.dx;
                    e.motion.yrel = in.dy;
                    break;
                case InputEvent::MouseDown:
                case InputEvent::MouseUp:
                    e.type = in.kind == InputEvent::MouseDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
                    e.button.state = in.kind == InputEvent::MouseDown ? SDL_PRESSED : SDL_RELEASED;
                    e.button.button = static_cast<Uint8>(in.code);
                    e.button.x = in.x;
                    e.button.y = in.y;
                    break;
                default: return false;
            }
            break;
        }
        // None and Other travel as a user event, which translate gives back as Other; posting one
        // therefore wakes a thread in wait_event without any input.
        default: e.type = SDL_USEREVENT; break;
    }
    // SDL answers 1 when the event was queued, 0 when a filter dropped it and a negative number on
    // failure.
    return SDL_PushEvent(&e) == 1;
}

}  // namespace orvane::platform
