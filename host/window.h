// The game's one window and its message pump: the window made at start-up,
// its messages taken one at a time by _WMessage (the keyboard poll and the
// movie loop call it), the focus rule that holds the game while another
// application has the screen, and the window procedure's cases.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "host/alert.h"
#include "host/program.h"
#include "platform/sdl_video.h"

namespace orvane::host {

inline constexpr std::string_view kWindowTitle = "Win Vexa";
inline constexpr int kWindowWidth = 640, kWindowHeight = 480;
// The longest single wait for a message while the game is inactive, in ms.
inline constexpr int kInactiveSlice = 100;

// The window messages the procedure tells apart.
enum WindowMessage : std::uint32_t {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_PAINT = 0x000F,
    WM_QUIT = 0x0012,
    WM_ACTIVATEAPP = 0x001C,
    WM_KEYFIRST = 0x0100,
    WM_MOUSEFIRST = 0x0200,
};

class Window final : public WindowModule, public AlertOwner {
public:
    explicit Window(GameHost& h) : h_(h) {}
    ~Window() override;

    bool open() override { return WIniWin(); }
    void show() override;
    void hide_cursor() override;
    void close() override { WEndWin(); }
    void pump() override;
    platform::VideoWindow* video() override { return video_window.get(); }
    // Around an alert.
    void lend() override;
    void take_back() override;

    // The window and its procedure's first message; false when no window
    // could be made.
    bool WIniWin();
    void WEndWin();
    // One message of the window's queue (blocking while the game is
    // inactive); the wParam of the last message taken.
    std::uint32_t WMessage();
    // Every message, once the window exists, goes to WProc.
    void WndProc(std::uint32_t message, std::uint32_t wparam);
    void WProc(std::uint32_t message, std::uint32_t wparam);

    std::unique_ptr<platform::VideoWindow> video_window;  // none when no window could be had
    std::int32_t created = 0;                             // the window procedure has seen WM_CREATE
    // The end of the process after the shutdown a quit message runs.
    std::function<void(int)> exit_process;
    // The wait for the next message while inactive (a test puts its own).
    std::function<platform::WindowEvent(int)> wait_message = platform::wait_event;

private:
    struct Message;
    platform::VideoWindow::PointerState lent_;
    static Message message_of(const platform::WindowEvent& e);
    void dispatch(const Message& m);
    void quit();

    GameHost& h_;
};

std::unique_ptr<WindowModule> game_window(GameHost& h);

}  // namespace orvane::host
