/*
 * Plays the machine under a test kernel, so that time, input and display move only through the
 * kernel's calls and the test's script. Scripted keys wait in keys_; io_scan, which the other
 * keyboard polls go through, takes them one at a time, updates the held keys and posts to the
 * kernel's queue. When a wait finds the script empty, io_idle and script_answer supply releases or
 * Enter, up to a limit. Presented rectangles are copied from the work screen into display_.
 * TestKernel joins host and kernel, maps their memory and runs start-up and frames.
 */
#include "tests/support/test_host.h"

#include <thread>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "kernel/input.h"
#include "kernel/input_state.h"
#include "kernel/vm.h"

namespace orvane::test {

// A step gives the processor away, as the real timer's does: a wait that
// holds the mixer's lock between steps would otherwise keep the thread it
// waits for off a single core.
void TestHost::spin() {
    std::this_thread::yield();
    ++spins_;
    // With 4 spins a tick, spins 4, 8, 12 tick; 0 stops the timer and must be tested before the
    // modulo.
    if (kernel_ && spins_per_tick_ != 0 && spins_ % spins_per_tick_ == 0) vm_timer_tick(*kernel_);
}

void TestHost::error_reported(KernelError n) {
    errors_.push_back(n);
    // Each report gets a fresh allowance of automatic answers, even within one frame.
    auto_answers_ = 0;
    if (answers_.empty()) return;
    const ErrorAnswer a = answers_.front();
    answers_.pop_front();
    type(a == ErrorAnswer::Esc ? KEY_ESC : KEY_ENTER);
}

void TestHost::script_answer(Kernel& k) {
    if (k.frame_count != auto_frame_) {
        auto_frame_ = k.frame_count;
        auto_answers_ = 0;
    }
    // Counted before the test: with a limit of 10000, the 10001st wait in one frame throws.
    if (++auto_answers_ > auto_answer_limit_)
        throw std::runtime_error("test host: the kernel keeps waiting for a key that no test scripted");
    type(KEY_ENTER);
}

// As the game's keyboard poll: the modifier's state decides whether the
// event is a debug key (not queued) or a key for the KeyQueue; the last key
// ignores the modifier keys 220 to 230.
void TestHost::io_scan(Kernel& k) {
    ++scans_;
    if (keys_.empty()) {
        if (!debug_held_) k.debug_key = 0;
        return;
    }
    // One event a poll, so a key typed between two polls is still seen down by one of them before
    // its release.
    const KeyEvent e = keys_.front();
    keys_.pop_front();
    if (e.kind == KeyEvent::DebugDown) debug_held_ = true;
    if (e.kind == KeyEvent::DebugUp) debug_held_ = false;
    if (e.kind == KeyEvent::Press) held_[e.code] = true;
    if (e.kind == KeyEvent::Release) held_[e.code] = false;
    if (!debug_held_) k.debug_key = 0;
    if (e.kind == KeyEvent::Press) {
        if (debug_held_) {
            k.debug_key = e.code;
        } else {
            if (e.code != 0) key_post_event(k, e.code, 0);
            // A modifier is still queued and held, but a key pressed before it stays the last key.
            if (e.code < 220 || e.code > 230) last_key_ = e.code;
        }
    } else if (e.kind == KeyEvent::Release) {
        if (debug_held_) {
            if (e.code == k.debug_key) k.debug_key = 0;
        } else {
            if (e.code != 0) key_post_event(k, e.code, -1);
            // Releasing an older key leaves a newer one as the last key.
            if (e.code == last_key_) last_key_ = 0;
        }
    }
}

std::uint8_t TestHost::io_inkey(Kernel& k) {
    io_scan(k);
    return last_key_;
}

bool TestHost::io_keydown(Kernel& k, std::uint8_t code) {
    // These codes return before the poll, so they use up no scripted event.
    if (code == 0 || code == 255) return false;
    // Letters are looked up in lower case: 'A' (65) reads held_[97].
    if (code >= 'A' && code <= 'Z') code = static_cast<std::uint8_t>(code - 'A' + 'a');
    io_scan(k);
    return held_[code];
}

std::uint16_t TestHost::io_shift(Kernel& k) {
    io_scan(k);
    static constexpr std::pair<std::uint8_t, std::uint16_t> kMask[] = {
        {224, SHIFT_LEFT}, {225, SHIFT_RIGHT}, {226, SHIFT_LCTRL}, {227, SHIFT_LALT}, {228, SHIFT_CAPS},
        {229, SHIFT_RCTRL}, {230, SHIFT_ALTGR}, {220, SHIFT_LWIN}, {221, SHIFT_RWIN},
    };
    std::uint16_t mask = 0;
    for (const auto& [code, bit] : kMask)
        if (held_[code]) mask |= bit;
    return mask;
}

// A wait that finds the script empty: whatever is held is let go, and a
// wait for a key gets Enter.
void TestHost::io_idle(Kernel& k) {
    if (!keys_.empty()) return;
    bool any = debug_held_;
    for (std::uint32_t c = 0; c < held_.size(); ++c)
        if (held_[c]) {
            // Only queued here: held_ changes when later polls take the releases.
            keys_.push_back({KeyEvent::Release, static_cast<std::uint8_t>(c)});
            any = true;
        }
    // The modifier goes up last, so a debug key's release is still handled as one and posts no
    // event to the queue.
    if (debug_held_) keys_.push_back({KeyEvent::DebugUp});
    if (!any) script_answer(k);
}

void TestHost::io_mouse(Kernel& k, MouseState& m) {
    ++mouse_reads_;
    // Leaves m and mouse_reported_ alone, so a button change is posted by the next read that
    // works.
    if (mouse_fails_) return;
    // Only changed bits post events: from 1 to 2, changed is 3, a left release and a right press.
    const int changed = mouse_buttons_ ^ mouse_reported_;
    if (changed & 1) key_post_event(k, KEY_MOUSE_LEFT, (mouse_buttons_ & 1) ? 0 : -1);
    if (changed & 2) key_post_event(k, KEY_MOUSE_RIGHT, (mouse_buttons_ & 2) ? 0 : -1);
    mouse_reported_ = mouse_buttons_;
    // The 320 x 200 mode clamps to its own size; the others to 640 x 480.
    const bool small = k.logical.width == 320 && k.logical.height == 200;
    // Only the reported position is clamped; the sum runs on. At 700 it reads 639, and a move of
    // -50 still reads 639.
    m.x = static_cast<std::int16_t>(std::clamp(mouse_x_, 0, small ? 319 : 639));
    m.y = static_cast<std::int16_t>(std::clamp(mouse_y_, 0, small ? 199 : 479));
    m.buttons = mouse_buttons_;
}

void TestHost::io_setmouse(std::int32_t x, std::int32_t y) {
    mouse_x_ = x;
    mouse_y_ = y;
}

std::uint8_t TestHost::joy_read(int stick) {
    const int s = stick == 0 ? 0 : 1;
    ++joy_reads_[s];
    return joy_[s];
}

void TestHost::plug_joystick(int stick) {
    if (kernel_) kernel_->input->joy_present[stick == 0 ? 0 : 1] = 1;
}

void TestHost::show(Kernel& k, ScrRect r) {
    const int x1 = std::max<int>(r.x1, 0), y1 = std::max<int>(r.y1, 0);
    const int x2 = std::min<int>({r.x2, k.logical.width - 1, kDisplayWidth - 1});
    const int y2 = std::min<int>({r.y2, k.logical.height - 1, kDisplayHeight - 1});
    // An empty width must stop here, since row_bytes is unsigned and would wrap; an empty height
    // just skips the loop.
    if (x2 < x1) return;
    const auto row_bytes = static_cast<std::uint32_t>(x2 - x1 + 1) * 2;
    for (int y = y1; y <= y2; ++y) {
        const Addr at = k.logical.pixels + static_cast<Addr>(y) * k.logical.pitch + static_cast<Addr>(x1) * 2;
        // A row outside mapped memory is skipped and keeps its old pixels on the display.
        if (!k.mem.mapped(at, row_bytes)) continue;
        const auto row = k.mem.bytes(at, row_bytes);
        // Pixels are stored low byte first: bytes 0x34, 0x12 give 0x1234.
        for (std::uint32_t i = 0; i < row_bytes / 2; ++i)
            display_[static_cast<std::size_t>(y) * kDisplayWidth + static_cast<std::size_t>(x1) + i] =
                static_cast<std::uint16_t>(row[2 * i] | row[2 * i + 1] << 8);
    }
}

bool TestHost::fentotv(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    presented_.push_back({x1, y1, x2, y2});
    if (kernel_ != nullptr) show(*kernel_, {x1, y1, x2, y2});
    return true;
}

bool TestHost::tvtofen(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    copied_back_.push_back({x1, y1, x2, y2});
    return true;
}

// The pages do not change places: the work screen stays where it is.
Addr TestHost::fliptv() {
    ++flips_;
    if (kernel_ != nullptr) {
        const Kernel& k = *kernel_;
        // Corners are inclusive, hence the last column and row.
        show(*kernel_, {0, 0, static_cast<std::int16_t>(k.logical.width - 1), static_cast<std::int16_t>(k.logical.height - 1)});
    }
    return 0;
}

// The host is declared before the kernel, so it is already built when services() hands out
// pointers to it.
TestKernel::TestKernel(std::uint32_t size, std::uint32_t spins_per_tick) : host(spins_per_tick), k(host.services(), test_variant()) {
    host.attach(k);
    block = k.mem.map(size, "game memory block");
    block_size = size;
    screen = k.mem.map(640 * 480 * 2, "logical screen");
}

int TestKernel::start(std::uint32_t run_mode, std::uint32_t pitch) {
    const auto hook = k.load_main;
    // An empty hook stands in for this call only; a hook the test set is used and kept.
    if (!hook) k.load_main = [](Kernel&) {};
    k.frame_limit = 0;
    const int r = run_n(k, block, block_size, screen, run_mode, pitch);
    k.load_main = hook;
    return r;
}

bool TestKernel::step(int n) {
    k.frame_limit = -1;
    try {
        // A VmAbort skips the remaining frames; script_answer's runtime_error is not caught here.
        for (int i = 0; i < n; ++i) vm_frame(k);
    } catch (const VmAbort&) {
        return false;
    }
    return true;
}

int TestKernel::run(std::int64_t frames, std::uint32_t run_mode, std::uint32_t pitch) {
    // Drops the test's hook for good, unlike start, which puts it back.
    k.load_main = nullptr;
    k.frame_limit = frames;
    return run_n(k, block, block_size, screen, run_mode, pitch);
}

}  // namespace orvane::test
