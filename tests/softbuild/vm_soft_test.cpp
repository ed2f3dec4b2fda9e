// The software build's system query: no texture memory, the rest as the
// other build answers.
#include <gtest/gtest.h>

#include "kernel/vm.h"
#include "softbuild/soft.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

TEST(SoftSystemQuery, FreeTextureMemoryIsZero) {
    test::TestKernel t;
    t.host.free_texture_ = 2'500'999;
    ASSERT_EQ(t.start(), 0);
    const struct {
        std::uint32_t code;
        bool zero;
    } cases[] = {{4, true}, {0x10004, true}, {0, false}, {'a', false}, {5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::uint32_t soft = vm_system_query_soft(t.k, c.code), twin = vm_system_query(t.k, c.code);
        if (c.zero) {
            EXPECT_EQ(soft, 0u);
            EXPECT_EQ(twin, 2500u);
        } else {
            EXPECT_EQ(soft, twin);
        }
    }
}

}  // namespace
}  // namespace orvane
