#include "setup/cd_speed.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/setup/setup_fixture.h"

namespace orvane::setup {
namespace {

using test::put;
using test::TempDir;

// Ticks as a test says: the first look sees the first tick, the second is
// the timed read's start, every later one its end `taken` ticks after.
struct ScriptedTicks final : TickSource {
    explicit ScriptedTicks(std::uint32_t t, bool starts = true) : taken(t), starts(starts) {}
    bool start() override {
        started = true;
        return starts;
    }
    std::uint32_t ticks() const override { return ++looks <= 2 ? 1 : 1 + taken; }
    void stop() override { stopped = true; }
    std::uint32_t taken;
    bool starts;
    bool started = false, stopped = false;
    mutable int looks = 0;
};

TEST(CdSpeed, ClassesByTheTicksOfTheTimedRead) {
    TempDir d;
    put(d.path / "_start.exe", std::string(kCdWarmUp + kCdTimed, 'x'));
    struct Case {
        std::uint32_t ticks;
        int cls;
    };
    for (const Case c : {Case{0, 4}, Case{12, 4}, Case{13, 3}, Case{20, 3}, Case{27, 3}, Case{28, 2}, Case{57, 2},
                         Case{58, 1}, Case{1000, 1}}) {
        ScriptedTicks t(c.ticks);
        EXPECT_EQ(measure_cd_speed(d.path, t), c.cls) << c.ticks;
        EXPECT_TRUE(t.stopped);
    }
}

TEST(CdSpeed, WhatCannotBeTimedIsClass2) {
    struct Case {
        const char* what;
        std::size_t size;  // of "_start.exe"; 0: none
        const char* name;
        bool timer;
    };
    const Case cases[] = {
        {"no file", 0, "_start.exe", true},
        {"too short for the timed read", kCdWarmUp + kCdTimed - 1, "_start.exe", true},
        {"too short for the first read", kCdWarmUp - 1, "_start.exe", true},
        {"no timer", kCdWarmUp + kCdTimed, "_start.exe", false},
        {"found in any case", kCdWarmUp + kCdTimed, "_START.EXE", true},
    };
    for (const Case& c : cases) {
        TempDir d;
        if (c.size > 0) put(d.path / c.name, std::string(c.size, 'x'));
        ScriptedTicks t(0, c.timer);  // a read that takes no tick: class 4
        const bool timed = c.timer && c.size >= kCdWarmUp + kCdTimed;
        EXPECT_EQ(measure_cd_speed(d.path, t), timed ? 4 : 2) << c.what;
    }
}

// A real read on the 17 ms timer's thread (under ThreadSanitizer in CI):
// a file on a local disk reads well within 13 ticks.
TEST(CdSpeedOnTimer, RealRead) {
    TempDir d;
    put(d.path / "_start.exe", std::string(410000, 'x'));
    const int cls = measure_cd_speed(d.path);
    EXPECT_GE(cls, 1);
    EXPECT_LE(cls, 4);
    TempDir empty;
    EXPECT_EQ(measure_cd_speed(empty.path), 2);
}

}  // namespace
}  // namespace orvane::setup
