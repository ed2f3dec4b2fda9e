// The alert's kinds, buttons and answers, and the log's lines.
#include "host/alert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/log.h"
#include "tests/support/test_dir.h"

namespace orvane::host {
namespace {

namespace fs = std::filesystem;

// Checks the button labels, the outcome of each answer and the final text as plain function
// results, so no alert is raised and even the kinds that end the process can be tested here.
TEST(Alert, EveryKindAndButton) {
    struct Case {
        std::int32_t kind;
        const char* first;
        const char* second;  // null: hidden
        // An empty optional and 0 are different results: 0 goes back to the caller, while an empty
        // one means that the caller never gets an answer.
        std::optional<int> on_first, on_second;  // none: the process ends
        bool question;
    } cases[] = {
        {ALERT_FATAL, "OK", nullptr, std::nullopt, 0, false},
        {ALERT_CONTINUE_ASK, "OK", "ABORT", 1, std::nullopt, true},
        {ALERT_CONTINUE, "OK", "ABORT", 1, std::nullopt, false},
        {ALERT_CONTINUE_OLD, "OK", "ABORT", 1, std::nullopt, false},
        {ALERT_YES_NO, "OK", "NO", 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const AlertButtons b = alert_buttons(c.kind);
        EXPECT_STREQ(b.first, c.first);
        if (c.second)
            EXPECT_STREQ(b.second, c.second);
        else
            EXPECT_EQ(b.second, nullptr);
        // Answer 1 is the first button and 2 the second. The fatal kind has no second button, yet
        // its outcome for 2 is still pinned to 0.
        EXPECT_EQ(alert_outcome(c.kind, 1), c.on_first);
        EXPECT_EQ(alert_outcome(c.kind, 2), c.on_second);
        EXPECT_EQ(alert_text("Timer initialisation has failed!", c.kind),
                  c.question ? std::string("Timer initialisation has failed!") + std::string(kAlertQuestion)
                             : "Timer initialisation has failed!");
    }
}

// Without a display the answer comes from the setting; OK by default.
TEST(Alert, ScriptedAnswersThatGoOn) {
    // Only pairs that return to the caller belong in this table, since an answer that ends the
    // process would take the test program with it; those are in the death test. An unknown word
    // such as "whatever" counts as OK.
    struct Case {
        const char* setting;  // null: unset
        std::int32_t kind;
        int result;
    } cases[] = {
        {"ok", ALERT_CONTINUE_ASK, 1}, {"ok", ALERT_CONTINUE, 1}, {"ok", ALERT_CONTINUE_OLD, 1},
        {"ok", ALERT_YES_NO, 1},       {"no", ALERT_YES_NO, 0},    {"abort", ALERT_YES_NO, 0},
        {"whatever", ALERT_YES_NO, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.kind));
        setenv(kAlertSetting, c.setting, 1);
        ::testing::internal::CaptureStderr();
        // The message must reach stderr even though the answer is scripted, so stderr is captured
        // around the call.
        EXPECT_EQ(alert("Is it so?", c.kind), c.result);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("ORVANE MESSAGE: Is it so?"), std::string::npos) << err;
    }
    setenv(kAlertSetting, "ok", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(alertv("Value ", -12.75, ALERT_YES_NO), 1);
    // The value is cut toward zero, so -12.75 prints as -12 and not -13. The newline in the search
    // string proves that no fraction follows.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Value -12\n"), std::string::npos);
    // The setting lives in the process's environment and would otherwise carry over into later
    // tests.
    unsetenv(kAlertSetting);
}

// The game's window lends the pointer to the desktop while an alert is up
// and takes it back (raising the window) when it is answered.
TEST(Alert, ThePointerIsLentToTheDesktopWhileAnAlertIsUp) {
    struct Recording final : AlertOwner {
        void lend() override { calls.push_back("lend"); }
        void take_back() override { calls.push_back("take back"); }
        std::vector<std::string> calls;
    } owner;
    setenv(kAlertSetting, "ok", 1);
    alert_owner(&owner);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(alert("Is it so?", ALERT_YES_NO), 1);
    ::testing::internal::GetCapturedStderr();
    // Comparing the whole list checks the order as well as the count: one lend, then one return.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"lend", "take back"}));
    Recording other;
    alert_owner_gone(&other);  // not the owner: no change
    // The owner is a local object, so it is withdrawn before the test returns and its storage goes
    // away.
    alert_owner_gone(&owner);
    ::testing::internal::CaptureStderr();
    alert("Again?", ALERT_YES_NO);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(owner.calls.size(), 2u) << "no owner after it is gone";
    unsetenv(kAlertSetting);
}

// The exits are seen by whoever started the game: a status that is not 0.
TEST(AlertDeathTest, AnswersThatEndTheProcess) {
    // In this style googletest runs the test program again for each child instead of continuing
    // from a bare fork, which is sound when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* setting;
        std::int32_t kind;
    } cases[] = {{"ok", ALERT_FATAL}, {"abort", ALERT_FATAL},  // the fatal alert has only OK
                 {"abort", ALERT_CONTINUE_ASK}, {"abort", ALERT_CONTINUE}, {"abort", ALERT_CONTINUE_OLD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.kind));
        setenv(kAlertSetting, c.setting, 1);
        // Both the exit status and the text on stderr have to match. The text is a regular
        // expression, so its full stop matches any character.
        EXPECT_EXIT(alert("It cannot go on.", c.kind), ::testing::ExitedWithCode(kAlertExitStatus),
                    "ORVANE MESSAGE: It cannot go on.");
    }
    unsetenv(kAlertSetting);
}

// Gives each test a directory named after it, so that no test sees another's log, and removes it
// afterwards.
class Log : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::fresh_test_dir("log", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string get() {
        // Binary mode keeps the LF CR pairs as written. A missing file reads as an empty string,
        // so tests that need to know whether it exists ask the file system.
        std::ifstream f(dir / "_error.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    fs::path dir;
};

TEST_F(Log, LinesEndInLfCrAndEachIsOnDiskAtOnce) {
    EXPECT_EQ(werror(dir, "wininit ok"), 0);
    EXPECT_EQ(get(), "wininit ok\n\r");
    // The value is cut toward zero here too: 3.99 is logged as 3 and -2.5 as -2.
    EXPECT_EQ(werrorv(dir, "speed ", 3.99), 0);
    EXPECT_EQ(werrorv(dir, "fall ", -2.5), 0);
    EXPECT_EQ(get(), "wininit ok\n\rspeed 3\n\rfall -2\n\r");
    werror_clear(dir);
    EXPECT_FALSE(fs::exists(dir / "_error.txt"));
    EXPECT_EQ(werror(dir, ""), 0);
    EXPECT_EQ(get(), "\n\r");
    EXPECT_EQ(werror(dir / "gone", "nowhere"), -1);  // skipped without a fuss
}

TEST_F(Log, OverLongLinesAreCut) {
    werror(dir, std::string(5000, 'a'));
    // The limit counts the line end: kLogLine - 2 characters and the two bytes of LF CR.
    EXPECT_EQ(get(), std::string(kLogLine - 2, 'a') + "\n\r");
    werror_clear(dir);
    werrorv(dir, std::string(400, 'b'), 123456);
    // The text gives way and the number stays whole: six places are kept for 123456, and here LF
    // CR comes on top of the limit.
    EXPECT_EQ(get(), std::string(kLogValueLine - 6, 'b') + "123456\n\r");
    werror_clear(dir);
    werrorv(dir, "big ", 1e300);
    // A value too large for 64 bits is held at the largest signed one; a plain C++ conversion
    // would be undefined.
    EXPECT_EQ(get(), "big 9223372036854775807\n\r");
}

}  // namespace
}  // namespace orvane::host
