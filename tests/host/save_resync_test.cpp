// A loaded game's screen settings reach the 3-D device again through the
// accelerated program's screen record, and nothing of them through the
// software build's, on a device that records what it is asked.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "host/d3_state.h"
#include "host/hwg.h"
#include "host/td3d.h"
#include "kernel/vm_fetch.h"
#include "softbuild/soft.h"
#include "tests/support/game.h"
#include "tests/support/recording_gpu.h"
#include "tests/support/save_ops.h"

namespace orvane {
namespace {

// What the device holds of a viewport, a fog and a colour scale.
std::array<float, 14> device_view(const host::D3State& d) {
    const auto f = [](std::int32_t v) { return static_cast<float>(v); };
    return {f(d.vp_x),           f(d.vp_y),         f(d.vp_width),         f(d.vp_height),
            f(d.vp_near),        f(d.vp_far),       f(d.fog_args.density), f(d.fog_args.red),
            f(d.fog_args.green), f(d.fog_args.blue), d.factor[0],          d.factor[1],
            d.factor[2],         f(d.offset)};
}

TEST(SaveResync, OnlyTheAcceleratedProgramHandsTheLoadedScreenToTheDevice) {
    struct Case {
        const char* program;
        const Variant& variant;
        bool handed;
    } cases[] = {{"_hwg", hwg_variant(), true}, {"_start", soft_variant(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        test::Game g;
        host::Td3d device(
            g.k(), [](std::string_view) {}, [](std::string_view, std::int32_t) {},
            [](std::string&) -> std::unique_ptr<platform::GpuDevice> { return std::make_unique<test::RecordingGpu>(); },
            [] { return std::uint8_t{16}; });
        ASSERT_TRUE(device.D3init());
        g.k().variant = &c.variant;
        ASSERT_EQ(g.run_main(test::save_screen_setup, test::kSaveScreenVars), 0);
        ASSERT_TRUE(g.step());
        Kernel& k = g.k();
        const Addr code = g.m().map(64, "statement");
        ASSERT_TRUE(test::run_save_op(k, code, vm_escape_ops(k)[0x26].fn, 0x7F, "s.sav", 0x300));

        // The device forgets, then the program's own escape 27 loads.
        device.D3viewport(1, 2, 3, 4, 5, 6);
        device.D3fogpalette(0, 7, 8, 9, 10, 11);
        device.D3colorscale(12, 13, 14);
        const std::array<float, 14> forgotten = device_view(device.d3);
        ASSERT_TRUE(test::run_save_op(k, code, vm_escape_ops(k)[0x27].fn, 0x7F, "s.sav", 0));
        EXPECT_TRUE(g.t.host.errors_.empty());
        if (c.handed) {
            // Fog density is the ramp (0); the shade offset is half the shade.
            EXPECT_EQ(device_view(device.d3),
                      (std::array<float, 14>{16, 8, 320, 200, 10, 4000, 0, 300, 20, 30, 40, 50, 60, 2}));
        } else {
            EXPECT_EQ(device_view(device.d3), forgotten);
        }
        ASSERT_TRUE(g.step(2));
    }
}

}  // namespace
}  // namespace orvane
