// The game record: the kernel's start, which gives every module its state
// and the statics its records point into.
#include "kernel/kernel.h"

#include <stdexcept>
#include <string>

#include "kernel/expr_fast.h"
#include "kernel/font.h"
#include "kernel/obj.h"
#include "engine/backend.h"
#include "engine/faces.h"
#include "engine/flush.h"
#include "engine/frame_setup.h"
#include "engine/lighting.h"
#include "engine/matrix.h"
#include "sound/voice.h"

namespace orvane {

Kernel::Kernel(const KernelHost& h, const Variant& v) : host(h), variant(&v) {
    if (!host.complete()) throw std::invalid_argument("kernel host: every interface must be given");
    variant_for_each_slot(v, [](const char* slot, bool filled) {
        if (!filled) throw std::invalid_argument(std::string("program variant: no ") + slot);
    });
    statics.base = mem.map(Statics::kSize, "kernel statics");
    statics.font_table = static_alloc(Font::kSize * Font::kCount);
    statics.voice_table = static_alloc(Voice::kSize * Voice::kCount);
    statics.pointer_save = static_alloc(Statics::kPointerSave);
    statics.load_buf = static_alloc(1024);
    statics.strings = static_alloc(3 * 256);
    statics.value_stack = static_alloc(1020, 4);
    statics.put_palette = static_alloc(12 + 768);
    mtx = std::make_shared<MatrixCache>();
    g3 = std::make_shared<FaceState>();
    flush = std::make_shared<FlushState>();
    g3->scratch = static_alloc(FaceState::kScratchSize, 4);
    expr_cache = std::make_shared<ExprCache>();
    lights = std::make_shared<LightState>();
    lights->scratch = static_alloc(LightState::kScratchSize, 4);
    frame3d = std::make_shared<FrameState>();
    statics.view_palette = static_alloc(12 + 768);
    statics.view_palette_slot = static_alloc(4, 4);
    statics.probe = static_alloc(Obj::kSize, 4);
}

Addr Kernel::static_alloc(std::uint32_t size, std::uint32_t align) {
    const std::uint32_t at = (statics.used + align - 1) & ~(align - 1);
    if (at > Statics::kSize || Statics::kSize - at < size) Memory::fault(statics.base + at, size, true);
    statics.used = at + size;
    return statics.base + at;
}

}  // namespace orvane
