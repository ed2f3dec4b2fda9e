// The game's window on SDL2: one full-screen window at the desktop size, a
// renderer that scales the game's picture with its aspect kept, and one
// streaming texture that each present fills. The events of the window's
// queue come out as the few kinds the message pump tells apart; input
// events keep what the input devices need. Only the main thread calls
// these (SDL's video runs on the thread that started it), except
// post_event, which any thread may call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane::platform {

// The pixels of a picture handed to present: 16-bit 5:6:5 or 5:5:5 words,
// or 8-bit palette indices.
enum class PixelFormat : std::uint8_t { Rgb565, Rgb555, Index8 };

// An input event as the input devices read it: the key (a Key of
// platform/keys.h) or mouse button (a MouseButton), and the motion or
// position.
struct InputEvent {
    enum Kind : std::uint8_t {
        KeyDown, KeyUp, MouseMotion, MouseDown, MouseUp, MouseWheel, JoyAxis, JoyDown, JoyUp, JoyHat,
        JoyAdded, JoyRemoved
    };
    Kind kind = KeyDown;
    std::int32_t code = 0;   // scancode, mouse button, joystick axis / button / hat
    std::int32_t which = 0;  // joystick instance
    std::int32_t x = 0, y = 0;   // mouse position, or an axis / hat value in x
    std::int32_t dx = 0, dy = 0;  // relative motion, wheel steps
};

// One event of the window's queue.
struct WindowEvent {
    enum Kind : std::uint8_t { None, Quit, FocusLost, FocusGained, Input, Other };
    Kind kind = None;
    InputEvent input{};
};

class VideoWindow {
public:
    // The window, shown full-screen at the desktop size, and its renderer
    // with the picture's size as its logical size; null after setting `why`.
    static std::unique_ptr<VideoWindow> open(const std::string& title, int width, int height, std::string& why);
    ~VideoWindow();
    VideoWindow(const VideoWindow&) = delete;
    VideoWindow& operator=(const VideoWindow&) = delete;

    // Shows a picture of w x h pixels (rows `pitch` bytes apart) scaled to
    // the window; an 8-bit picture through `palette` (0xRRGGBB words).
    // False when SDL refused, after keeping why.
    bool present(const std::uint8_t* pixels, int w, int h, int pitch, PixelFormat f,
                 const std::array<std::uint32_t, 256>* palette = nullptr);
    // Brings the window forward and gives it the focus.
    void raise();
    void show_cursor(bool shown);
    // The pointer lent to the desktop while a dialog is up: the grab and the
    // relative mouse released and the pointer shown. What it was, for its
    // return, which also raises the window.
    struct PointerState {
        bool relative = false, grabbed = false, shown = true;
    };
    PointerState lend_pointer();
    void take_back_pointer(const PointerState& was);
    const std::string& last_error() const { return error_; }
    std::uint64_t presents() const { return presents_; }

private:
    VideoWindow() = default;
    bool texture_for(int w, int h, PixelFormat f);

    struct Sdl;
    std::unique_ptr<Sdl> sdl_;
    int tex_w_ = 0, tex_h_ = 0;
    PixelFormat tex_format_ = PixelFormat::Rgb565;
    bool keeps_picture_ = false;
    int cleared_for_ = -1;
    std::uint64_t presents_ = 0;
    std::string error_;
};

// Takes the next event of the window's queue without waiting (None when it
// is empty), or waits for one (None when waiting failed), for at most
// `timeout_ms` when that is not negative (an Other event when none came).
WindowEvent poll_event();
WindowEvent wait_event(int timeout_ms = -1);
// How many events wait in the window's queue now, the desktop's newest
// ones taken in first.
int waiting_events();
// Puts an event into the queue, as the desktop would: a quit, a focus
// change, a key (a repeat when x is not 0), a mouse motion or button. False
// for the other input events, which only the devices make.
bool post_event(const WindowEvent& e);

}  // namespace orvane::platform
