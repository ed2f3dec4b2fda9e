/*
 * Gives test kernels the accelerated build's records; a binary links one test_variant.
 */
#include "host/hwg.h"
#include "tests/support/test_host.h"

namespace orvane::test {

const Variant& test_variant() { return hwg_variant(); }

}  // namespace orvane::test
