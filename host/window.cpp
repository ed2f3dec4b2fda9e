#include "host/window.h"

#include <cstdlib>
#include <string>

#include "host/winmain.h"
#include "platform/stop_signals.h"

namespace orvane::host {

// An event of the window's queue as the message it stands for.
struct Window::Message {
    std::uint32_t message = WM_NULL, wparam = 0;
    bool input = false;
    platform::InputEvent event{};
};

Window::Message Window::message_of(const platform::WindowEvent& e) {
    using platform::InputEvent;
    using platform::WindowEvent;
    switch (e.kind) {
        case WindowEvent::Quit: return {WM_QUIT, 0};
        case WindowEvent::FocusLost: return {WM_ACTIVATEAPP, 0};
        case WindowEvent::FocusGained: return {WM_ACTIVATEAPP, 1};
        case WindowEvent::Input: {
            const bool keyboard = e.input.kind == InputEvent::KeyDown || e.input.kind == InputEvent::KeyUp;
            return {keyboard ? WM_KEYFIRST : WM_MOUSEFIRST, 0, true, e.input};
        }
        default: return {};
    }
}

// The window's own keyboard and mouse messages were dropped by the
// original, which read its input devices directly; here those events are
// the devices' only source, so they go to the input devices instead. The
// devices also hear of the focus: a lost one clears the last key.
void Window::dispatch(const Message& m) {
    if (m.input) {
        h_.input->take_event(m.event);
        return;
    }
    if (m.message == WM_ACTIVATEAPP) h_.input->take_focus(m.wparam != 0);
    WndProc(m.message, m.wparam);
}

void Window::quit() {
    h_.program.shutdown(h_);
    if (exit_process) exit_process(0);
    else std::exit(0);
}

bool Window::WIniWin() {
    std::string why;
    video_window = platform::VideoWindow::open(std::string(kWindowTitle), kWindowWidth, kWindowHeight, why);
    if (!video_window) return false;
    alert_owner(this);
    WndProc(WM_CREATE, 0);
    video_window->raise();
    if (h_.game_dir.empty()) {
        std::error_code ec;
        h_.game_dir = std::filesystem::current_path(ec);
    }
    return true;
}

void Window::WEndWin() {
    alert_owner_gone(this);
    video_window.reset();
}

Window::~Window() { alert_owner_gone(this); }

void Window::lend() {
    if (video_window) lent_ = video_window->lend_pointer();
}

void Window::take_back() {
    if (video_window) video_window->take_back_pointer(lent_);
}

std::uint32_t Window::WMessage() {
    Message m = message_of(platform::poll_event());
    if (m.message == WM_NULL && !m.input) return 0;
    if (m.message != WM_QUIT) dispatch(m);
    if (m.message == WM_ACTIVATEAPP && m.wparam == 0) {
        h_.werror("wmess = desactivateapp");
        const std::int32_t paused = h_.noitsound.exchange(1);
        for (;;) {
            // Waits in slices, so that a signal to end is seen meanwhile.
            const platform::WindowEvent e = wait_message(kInactiveSlice);
            // A queue that cannot be waited on would never give the focus back.
            if (e.kind == platform::WindowEvent::None || platform::stop_signal() != 0) break;
            m = message_of(e);
            if (m.message == WM_QUIT) break;
            dispatch(m);
            if (m.message == WM_ACTIVATEAPP && m.wparam != 0) {
                h_.werror("wmess = activateapp");
                h_.variant.screen->clear_textures(h_.k, -3);
                break;
            }
        }
        // However else the wait ended, the sound goes on as it did before
        // it; a quit goes to the shutdown with the sound still held.
        if (m.message != WM_QUIT) h_.noitsound = paused;
        leave_if_asked(h_);
    }
    if (m.message == WM_QUIT) quit();
    return m.wparam;
}

// Every message that waits, not one per poll: the input devices' events
// come through this queue, and a key behind a mouse's worth of motion would
// otherwise reach the game many polls late.
void Window::pump() {
    for (int n = platform::waiting_events(); n > 0; --n) WMessage();
}

void Window::WndProc(std::uint32_t message, std::uint32_t wparam) {
    if (created == 0 && message != WM_CREATE) return;
    WProc(message, wparam);
}

void Window::WProc(std::uint32_t message, std::uint32_t wparam) {
    switch (message) {
        case WM_CREATE: created = 1; break;
        case WM_DESTROY:
            h_.werror("WM_DESTRY");
            platform::post_event({platform::WindowEvent::Quit});
            break;
        case WM_QUIT:
            h_.werror("WM_QUIT");
            quit();
            break;
        case WM_ACTIVATEAPP:
            h_.screen->show_desktop(wparam == 0);
            h_.werror(wparam != 0 ? "REactiveapp" : "UNactiveapp");
            break;
        default: break;
    }
}

void Window::show() {
    if (video_window) video_window->raise();
}

void Window::hide_cursor() {
    if (video_window) video_window->show_cursor(false);
}

std::unique_ptr<WindowModule> game_window(GameHost& h) { return std::make_unique<Window>(h); }

}  // namespace orvane::host
