/*
 * Gives test kernels the software build's records, through the same function name.
 */
#include "softbuild/soft.h"
#include "tests/support/test_host.h"

namespace orvane::test {

const Variant& test_variant() { return soft_variant(); }

}  // namespace orvane::test
