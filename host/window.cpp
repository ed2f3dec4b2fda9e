#include "host/window.h"

#include <cstdlib>
#include <string>

#include "host/display.h"
#include "host/input.h"
#include "host/services.h"
#include "host/winmain.h"

namespace orvane::host {


namespace {

// An event of the window's queue as the message it stands for.
struct Message {
    std::uint32_t message = WM_NULL, wparam = 0;
    bool input = false;
    platform::InputEvent event{};
};

Message message_of(const platform::WindowEvent& e) {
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

Window& window_of(GameHost& h) {
    if (!h.window) h.window = std::make_shared<Window>();
    return *h.window;
}

// The window's own keyboard and mouse messages were dropped by the
// original, which read its input devices directly; here those events are
// the devices' only source, so they go to the input devices instead. The
// devices also hear of the focus: a lost one clears the last key.
void dispatch(GameHost& h, const Message& m) {
    if (m.input) {
        input_take_event(h, m.event);
        return;
    }
    if (m.message == WM_ACTIVATEAPP) input_take_focus(h, m.wparam != 0);
    WndProc(h, m.message, m.wparam);
}

void quit(GameHost& h) {
    h.variant.shutdown(h);
    Window& w = window_of(h);
    if (w.exit_process) w.exit_process(0);
    else std::exit(0);
}

}  // namespace

bool WIniWin(GameHost& h) {
    Window& w = window_of(h);
    std::string why;
    w.video = platform::VideoWindow::open(std::string(kWindowTitle), kWindowWidth, kWindowHeight, why);
    if (!w.video) return false;
    WndProc(h, WM_CREATE, 0);
    w.video->raise();
    if (h.game_dir.empty()) {
        std::error_code ec;
        h.game_dir = std::filesystem::current_path(ec);
    }
    return true;
}

void WEndWin(GameHost& h) {
    if (h.window) h.window->video.reset();
}

std::uint32_t WMessage(GameHost& h) {
    Message m = message_of(platform::poll_event());
    if (m.message == WM_NULL && !m.input) return 0;
    if (m.message != WM_QUIT) dispatch(h, m);
    if (m.message == WM_ACTIVATEAPP && m.wparam == 0) {
        h.werror("wmess = desactivateapp");
        h.noitsound = 1;
        for (;;) {
            const platform::WindowEvent e = platform::wait_event();
            // A queue that cannot be waited on would never give the focus back.
            if (e.kind == platform::WindowEvent::None) break;
            m = message_of(e);
            if (m.message == WM_QUIT) break;
            dispatch(h, m);
            if (m.message == WM_ACTIVATEAPP && m.wparam != 0) {
                h.werror("wmess = activateapp");
                if (h.variant.clear_textures != nullptr) h.variant.clear_textures(h.k, -3);
                h.noitsound = 0;
                break;
            }
        }
    }
    if (m.message == WM_QUIT) quit(h);
    return m.wparam;
}

void WndProc(GameHost& h, std::uint32_t message, std::uint32_t wparam) {
    Window& w = window_of(h);
    if (w.created == 0 && message != WM_CREATE) return;
    WProc(h, message, wparam);
}

void WProc(GameHost& h, std::uint32_t message, std::uint32_t wparam) {
    switch (message) {
        case WM_CREATE: window_of(h).created = 1; break;
        case WM_DESTROY:
            h.werror("WM_DESTRY");
            platform::post_event({platform::WindowEvent::Quit});
            break;
        case WM_QUIT:
            h.werror("WM_QUIT");
            quit(h);
            break;
        case WM_ACTIVATEAPP:
            if (h.display) h.display->DDshowvga(wparam == 0);
            h.werror(wparam != 0 ? "REactiveapp" : "UNactiveapp");
            break;
        default: break;
    }
}

namespace {

bool iniwin(GameHost& h) { return WIniWin(h); }

void showwin(GameHost& h) {
    if (h.window && h.window->video) h.window->video->raise();
}

void hidecursor(GameHost& h) {
    if (h.window && h.window->video) h.window->video->show_cursor(false);
}

void message(GameHost& h) { WMessage(h); }

}  // namespace

void bind_window_services(HostServices& s) {
    s.iniwin = iniwin;
    s.showwin = showwin;
    s.hidecursor = hidecursor;
    s.endwin = WEndWin;
    s.message = message;
}

}  // namespace orvane::host
