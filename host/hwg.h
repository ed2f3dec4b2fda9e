// The accelerated build's choice of twins.
#pragma once

#include "kernel/variant.h"

namespace orvane {

const Variant& hwg_variant();

}  // namespace orvane
