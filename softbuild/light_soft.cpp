// A light put from an item in the software build: its shading tables have
// no colour, so the item's red byte stands for the light's strength.
#include "kernel/item.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "softbuild/soft.h"

namespace orvane {

void obj_init_light_soft(Kernel& k, std::uint32_t rec, std::uint32_t item) {
    obj_init_light(k, rec, item);
    Memory& m = k.mem;
    const std::int32_t strength = m.get(item, LightItem::red) * std::int32_t{m.get(item, LightItem::intensity)};
    m.set(rec, Obj::intensity, static_cast<std::int16_t>(strength >> 8));
}

}  // namespace orvane
