// The SETUP dialog as the window view draws it.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dialog.h"
#include "setup/setup_dialog.h"
#include "tests/setup/setup_fixture.h"

namespace orvane::setup {
namespace {

// Every control of the dialog leaves its mark on the picture, in each
// language: the picture differs where the control is taken away.
TEST(SetupView, EachControlDrawnInEachLanguage) {
    for (const Language l : {ENGLISH, FRENCH, GERMAN}) {
        test::SetupFixture f;
        f.s.from_cd = false;
        f.s.language = l;
        SetupDialog d;
        setup_dialog_open(f.s, d, prepare_setup_dialog(f.s));
        int w = 0, h = 0;
        const std::vector<std::uint32_t> all = platform::render_dialog_image(d.table, 2, &w, &h);
        ASSERT_EQ(all.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (std::size_t i = 0; i < d.table.controls.size(); ++i) {
            platform::DialogTable without = d.table;
            without.controls.erase(without.controls.begin() + static_cast<std::ptrdiff_t>(i));
            const std::vector<std::uint32_t> less = platform::render_dialog_image(without, 2, &w, &h);
            EXPECT_NE(less, all) << "language " << l << ", control " << d.table.controls[i].id;
        }
    }
}

}  // namespace
}  // namespace orvane::setup
