// The host modules that have no effect in this version. Each says so once
// in the log when the game starts it; the timer still drives the game's
// clock, so that frames are paced and waits end, and the display still
// gives the kernel a work screen to draw into.
#include "host/placeholders.h"

#include "host/timer.h"
#include "host/winmain.h"

namespace orvane::host {

namespace {

// Once per kernel, as the kernel says what has no effect in its own code.
void say_once(GameHost& h, std::string_view text) {
    if (h.k.first_time(text)) h.log.log(text);
}

struct Placeholder {
    explicit Placeholder(GameHost& h) : h_(h) {}
    GameHost& h_;
};

class NoDuel final : public DuelModule, Placeholder {
public:
    using Placeholder::Placeholder;
    void start() override { say_once(h_, "the duel has no effect in this version"); }
    void end() override {}
};

class NoWindow final : public WindowModule, Placeholder {
public:
    using Placeholder::Placeholder;
    bool open() override { return true; }
    // Said when the window is shown: the log is started anew after the
    // window's creation.
    void show() override { say_once(h_, "the game window has no effect in this version"); }
    void hide_cursor() override {}
    void close() override {}
    void pump() override {}
};

// The kernel's frame-end hook has no host argument: the clock of the one
// game that runs ticks it.
GameHost* g_ticking = nullptr;

void tick_at_frame_end(Kernel&) {
    if (g_ticking != nullptr) WTimer(*g_ticking);
}

class FrameClock final : public TimerModule, Placeholder {
public:
    using Placeholder::Placeholder;
    ~FrameClock() override {
        if (g_ticking == &h_) g_ticking = nullptr;
    }
    bool start() override {
        say_once(h_, "the 17 ms timer has no effect in this version: the game's clock advances one tick at each "
                     "frame's end and at each step of a wait");
        g_ticking = &h_;
        h_.k.on_frame_end = tick_at_frame_end;
        return true;
    }
    void end() override {
        if (g_ticking == &h_) g_ticking = nullptr;
        h_.k.on_frame_end = nullptr;
    }
    // No clock of its own counts the ticks.
    bool ticking() const override { return false; }
    void spin() override { WTimer(h_); }
};

// The kernel's display interface answers as without a display, but for the
// work screen.
class MemoryScreen final : public ScreenModule, Placeholder {
public:
    using Placeholder::Placeholder;
    bool start() override {
        say_once(h_, "the display has no effect in this version: frames are drawn into memory only");
        if (work_screen_ == 0) {
            try {
                work_screen_ = h_.k.mem.map(640 * 3 * 480, "work screen");
            } catch (const MemFault&) {
                return false;
            }
        }
        return true;
    }
    void unlockbac() override {}
    void end() override {}
    // The host's own mode: nothing here follows the game's switch.
    std::uint32_t logical_mode() const override { return h_.ddmode; }
    Addr locklog() override { return work_screen_; }

private:
    Addr work_screen_ = 0;  // in the kernel's space
};

}  // namespace

std::unique_ptr<DuelModule> duel_placeholder(GameHost& h) { return std::make_unique<NoDuel>(h); }
std::unique_ptr<WindowModule> window_placeholder(GameHost& h) { return std::make_unique<NoWindow>(h); }
std::unique_ptr<TimerModule> timer_placeholder(GameHost& h) { return std::make_unique<FrameClock>(h); }
std::unique_ptr<ScreenModule> screen_placeholder(GameHost& h) { return std::make_unique<MemoryScreen>(h); }

}  // namespace orvane::host

namespace orvane::host {

std::int32_t Wplaysmk_8bit(Kernel& k) {
    constexpr std::string_view kText = "Smacker movies have no effect in the software build in this version";
    if (k.first_time(kText)) k.host.log->log(kText);
    return -1;
}

}  // namespace orvane::host
