// The accelerated build's choice of twins and of host services.
#pragma once

#include "host/services.h"
#include "kernel/variant.h"

namespace orvane {

const Variant& hwg_variant();
const host::HostServices& hwg_services();

}  // namespace orvane
