// The error report's and the debug aids' state: the frame-rate meter, the
// profiler, the screenshot counter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/memory.h"
#include "kernel/timer_thread.h"

namespace orvane {

struct Kernel;

// The profiler's sections, in the order of their counters.
enum class ProfSection : std::uint8_t {
    Kernel,
    ObjScreens,
    Collide,
    ScreenCopy,
    Sprites2D,
    Texture3D,
    Scanline3D,
    Contour3D,
    Various3D,
    Vertex3D,
    Faces3D,
    ObjToObj3D,
    Light3D,
};
inline constexpr int kProfSections = 13;

struct DebugState {
    // Frame-rate meter: the tick stamps of the last 8 frames (the index into
    // them is the kernel's frame_meter_index), the frames still to wait
    // after a pause, and the frames per second of the last full ring.
    std::array<std::uint32_t, 8> frame_stamps{};
    std::uint8_t frame_meter_warmup = 0;
    std::uint32_t frame_rate = 0;

    // Profiler: the timer thread counts into the current section.
    std::array<TimerShared<std::uint32_t>, kProfSections> prof_counters{};
    TimerShared<std::uint8_t> prof_section{0};
    TimerShared<bool> prof_sampling{false};
    TimerShared<std::uint32_t> prof_total{0};
    std::uint32_t prof_frames = 0;
    std::uint8_t prof_overlay = 0;

    // The two digits of the last screenshot name, "PAGE_nn.PCX", and the
    // writer's output buffer.
    std::uint8_t shot_number = 0;
    Addr shot_buffer = 0;

    // Headless hosts and tests: sees every text the debug aids put on the
    // console (column, row, text).
    std::function<void(int, int, std::string_view)> on_print;
};

// Points the profiler at a section for a routine's duration and puts the
// previous one back on return.
class ProfileScope {
public:
    ProfileScope(DebugState& d, ProfSection s)
        : d_(d), previous_(d.prof_section.exchange(static_cast<std::uint8_t>(s), std::memory_order_relaxed)) {}
    ~ProfileScope() { d_.prof_section.store(previous_, std::memory_order_relaxed); }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    DebugState& d_;
    std::uint8_t previous_;
};

}  // namespace orvane
