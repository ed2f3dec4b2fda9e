// The frame-rate meter and the profiler's counters and labels.
#include "kernel/debug.h"
#include "kernel/vm.h"

#include <array>
#include <string_view>

namespace orvane {

namespace {

constexpr std::array<std::string_view, kProfSections> kProfLabels = {
    "Kernel        :", "Obj & screens :", "Collide       :", "Screen copy   :", "2D sprites    :",
    " 3D texture :",   " 3D scanline:",   " 3D contour :",   " 3D various :",   " 3D vertex  :",
    " 3D faces   :",   " 3D objtoobj:",   " 3D light   :",
};

constexpr std::uint32_t kTicksPerSecond = 60;

}  // namespace

std::string_view vm_profiler_label(ProfSection s) {
    const auto i = static_cast<std::size_t>(s);
    // A value past the table gives an empty view instead of reading beyond the labels.
    return i < kProfLabels.size() ? kProfLabels[i] : std::string_view{};
}

void vm_frame_meter_reset(Kernel& k) { k.debug->frame_meter_warmup = 8; }

// The slot about to be overwritten holds the oldest stamp of the ring, so delta is the time one
// full turn of frames took. With 16 ticks the rate is 60 * 8 / 16 + 1 = 31. Unsigned subtraction
// keeps delta right when the clock wraps, and a delta of 0 becomes 1 so that the division holds.
// During warm-up stamps are stored but the rate stays as it was.
void vm_frame_meter_update(Kernel& k) {
    DebugState& d = *k.debug;
    const auto now = static_cast<std::uint32_t>(k.tick_clock.load(std::memory_order_relaxed));
    const std::uint32_t i = k.frame_meter_index % d.frame_stamps.size();
    std::uint32_t delta = now - d.frame_stamps[i];
    if (delta == 0) delta = 1;
    d.frame_stamps[i] = now;
    k.frame_meter_index = (i + 1) % d.frame_stamps.size();
    if (d.frame_meter_warmup != 0) {
        --d.frame_meter_warmup;
        return;
    }
    d.frame_rate = kTicksPerSecond * 8 / delta + 1;
}

// --- the profiler ---

void vm_profiler_reset(Kernel& k) {
    DebugState& d = *k.debug;
    // Sampling goes off before the counters are cleared and on again last, so a tick that finds it
    // off adds nothing.
    d.prof_sampling.store(false);
    for (auto& c : d.prof_counters) c.store(0);
    d.prof_total.store(0);
    d.prof_frames = 0;
    d.prof_section.store(static_cast<std::uint8_t>(ProfSection::Kernel));
    d.prof_sampling.store(true);
}

void vm_profiler_sample(OnTimer, DebugState& d) {
    if (!d.prof_sampling.load(std::memory_order_relaxed)) return;
    const std::uint8_t s = d.prof_section.load(std::memory_order_relaxed);
    // A section outside the table still counts towards the total.
    if (s < kProfSections) d.prof_counters[s].fetch_add(1, std::memory_order_relaxed);
    d.prof_total.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace orvane
