// A program's records copied, so that a test can put recording fakes in
// any slot without touching the program's own: assign the program's
// Variant, change a record's copy, then hand the kernel `variant`, which
// points to the copies.
#pragma once

#include "engine/backend.h"
#include "kernel/obj.h"
#include "kernel/screen.h"
#include "kernel/variant.h"
#include "kernel/vm.h"

namespace orvane::test {

struct VariantCopy {
    VariantCopy() = default;
    explicit VariantCopy(const Variant& v) { *this = v; }
    VariantCopy(const VariantCopy&) = delete;
    VariantCopy& operator=(const VariantCopy&) = delete;
    VariantCopy& operator=(const Variant& v) {
        kernel = *v.kernel;
        screen = *v.screen;
        backend3d = *v.backend3d;
        draw2d = *v.draw2d;
        movie = *v.movie;
        variant = v;
        variant.kernel = &kernel;
        variant.screen = &screen;
        variant.backend3d = &backend3d;
        variant.draw2d = &draw2d;
        variant.movie = &movie;
        return *this;
    }

    // The kernel's own routines where a program has twins: for the tests of
    // the routines that the software build replaces, whose tests run with
    // its records.
    VariantCopy& with_kernel_routines() {
        kernel.display_frame = scr_display_frame;
        kernel.system_query = vm_system_query;
        kernel.init_light = obj_init_light;
        kernel.opcode_twins = nullptr;
        return *this;
    }

    KernelTwins kernel;
    ScreenTwins screen;
    G3Backend backend3d;
    Draw2D draw2d;
    MovieTwins movie;
    Variant variant;
};

}  // namespace orvane::test
