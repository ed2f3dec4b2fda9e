/*
 * Places sound objects around a listener in a small 3-D scene and checks the volume, priority,
 * pan, rate and voice that the update leaves in each object. Inputs come from two places: the
 * object fields filled in by source(), and the fall-off and listener position kept in the screen
 * record, which a test must set before it updates. Some tests run a whole pass with frame(), which
 * begins a frame and draws the scene's objects in ring order; the others call snd_update_source on
 * one object to test the arithmetic alone.
 */
#include "sound/sound_source.h"

#include <gtest/gtest.h>

#include "sound/mixer.h"
#include "sound/sound_obj.h"
#include "sound/voice.h"
#include "tests/engine/scene3d.h"

namespace orvane {
namespace {

namespace S = SoundObj;

// The 3-D test scene (camera at the origin looking along +y, focal length
// 256), with the game's sound format, and sources met by the 3-D pass.
class SoundSourceTest : public test::Scene3D {
protected:
    void SetUp() override {
        inisound_n(k(), 8192, 22050, 1, 0);
        Scene3D::SetUp();
        // A fall-off of -1 means that distance does not weaken a source, so tests that do not care
        // about distance see the base values. Tests that do care overwrite it.
        m().set(screen, Screen::sound_falloff, -1);
    }

    // With volume 100 and no radius, an expected volume reads as a percentage. Pitch 0 leaves
    // Doppler out, and last 0 stands for no distance measured yet.
    struct Source {
        std::uint16_t flags = S::F_SOURCE, pitch = 0, radius = 0, rate = 11025, last = 0;
        std::uint8_t volume = 100, priority = 50;
    };
    Addr source(const Source& s, std::int32_t x, std::int32_t y, std::int32_t z) {
        const Addr o = add(Obj::K_SOUND, x, y, z);
        m().set(o, S::flags, s.flags);
        m().set(o, S::pitch_shift, s.pitch);
        m().set(o, S::radius, s.radius);
        m().set(o, S::base_rate, s.rate);
        // The current rate starts equal to the base rate, so an update that leaves the rate alone
        // reads back as the base.
        m().set(o, S::rate, s.rate);
        m().set(o, S::base_volume, s.volume);
        m().set(o, S::base_priority, s.priority);
        m().set(o, S::last_distance, s.last);
        m().set(o, S::voice, S::NO_VOICE);
        // Endless, so that an update without a voice keeps it a source.
        m().set(o, S::loops, std::int16_t{-1});
        // Serials run 0x5001, 0x5002 and so on, so no two sources of one test share a number. A
        // voice counts as held by a source when it carries that source's serial.
        m().set(o, S::serial, std::uint32_t{0x5000} + static_cast<std::uint32_t>(++made_));
        return o;
    }
    // One 3-D frame's pass over the scene.
    void frame() {
        g3_begin_frame(k(), screen);
        // The ring ends at the tail sentinel inside the scene record, not at a null link.
        for (Addr o = m().get(scene + Scene::kHead, Obj::ring_next); o != scene + Scene::kTail;
             o = m().get(o, Obj::ring_next))
            g3_draw_scene_object(k(), o, screen);
    }
    std::int32_t volume(Addr o) { return m().get(o, S::volume); }
    std::int32_t priority(Addr o) { return m().get(o, S::priority); }
    std::int32_t pan(Addr o) { return m().get(o, S::pan); }
    std::int32_t rate(Addr o) { return m().get(o, S::rate); }

    int made_ = 0;
};

TEST_F(SoundSourceTest, WithoutAFallOffASourceIsHeardAtItsBaseVolumeAtAnyDistance) {
    // source() writes base_volume but not volume, so the 0 expected of flat shows that the pass
    // did not fill it in.
    const Addr near = source({}, 0, 100, 0), far = source({}, 0, 60'000, 0), flat = source({.flags = 0}, 0, 100, 0);
    frame();
    for (const Addr o : {near, far}) {
        EXPECT_EQ(volume(o), 100);
        EXPECT_EQ(priority(o), 50);
    }
    // Without flag 0x01 it is not a source.
    EXPECT_EQ(volume(flat), 0);
}

TEST_F(SoundSourceTest, VolumeAndPriorityFallOffOverTheDistanceOrTheSourcesOwnRadius) {
    struct Case {
        std::int32_t falloff;
        std::uint16_t flags, radius;
        std::uint8_t base_priority;
        std::int32_t depth, volume, priority;
    };
    // Here e is radius plus fall-off less distance, and the result is base x e / fall-off. In the
    // own-radius row the radius of 200 also replaces the fall-off, so e = 200 + 200 - 300 = 100
    // and the volume is 100 x 100 / 200 = 50.
    const Case cases[] = {
        {1000, S::F_SOURCE, 0, 50, 500, 50, 25},       // e = 500 of 1000
        {1000, S::F_SOURCE, 0, 50, 1000, 0, 0},        // e = 0
        {1000, S::F_SOURCE, 0, 50, 2000, 0, 0},        // e below 0
        {1000, S::F_SOURCE, 200, 50, 150, 100, 50},    // e = 1050, past R: the base values
        {1000, S::F_SOURCE | S::F_OWN_RADIUS, 200, 50, 300, 50, 25},  // R = 200, e = 100
        {1000, S::F_SOURCE, 0, 200, 100, 90, 127},     // e = 900 of 1000: 180 capped at 127
        {0, S::F_SOURCE, 0, 50, 100, 0, 0},            // a fall-off of 0 hears nothing beyond the radius
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.falloff << " " << c.flags << " " << c.radius << " " << c.depth);
        m().set(screen, Screen::sound_falloff, c.falloff);
        const Addr o = source({.flags = c.flags, .radius = c.radius, .priority = c.base_priority}, 0, c.depth, 0);
        snd_update_source(k(), o, screen);
        EXPECT_EQ(volume(o), c.volume);
        EXPECT_EQ(priority(o), c.priority);
    }
}

TEST_F(SoundSourceTest, PanFollowsTheScreenPositionOutsideAQuarterOfTheRadius) {
    struct Case {
        std::int32_t x, y;
        std::uint16_t radius;
        std::int32_t pan;
    };
    // The 101 is the depth of 100 plus one. The clamp is the same on both sides, so the far left
    // gives -127 and not -128.
    const Case cases[] = {
        {99, 100, 400, 0},      // inside the dead zone of 100
        {-99, 100, 400, 0},
        {100, 100, 400, 0},     // x - 100 = 0: still centred
        {150, 100, 400, 31},    // (50 x 256 / 101) >> 2
        {-150, 100, 400, -32},  // -126 >> 2, rounded down
        {150, -100, 400, 31},   // behind the listener: the depth counts by its size
        {500, 100, 0, 127},     // 1,267 >> 2 clamped
        {-500, 100, 0, -127},
        {0, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << " " << c.y << " " << c.radius);
        const Addr o = source({.radius = c.radius}, c.x, c.y, 0);
        snd_update_source(k(), o, screen);
        EXPECT_EQ(pan(o), c.pan);
    }
}

TEST_F(SoundSourceTest, TheListenerIsTakenFromTheCameraSpacePosition) {
    m().set(screen, Screen::sound_falloff, 1000);
    const Addr o = source({}, 300, 1000, 0);
    // The listener is held in sixty-fourths of a scene unit, hence the factor 64. This puts it
    // exactly on the source, so the distance is 0.
    m().set(screen, Screen::listener_x, 300 * 64);
    m().set(screen, Screen::listener_y, 1000 * 64);
    snd_update_source(k(), o, screen);
    EXPECT_EQ(volume(o), 100);
    EXPECT_EQ(pan(o), 0);
    m().set(screen, Screen::listener_x, 0);  // now 300 across and 500 ahead: D = 583
    m().set(screen, Screen::listener_y, 500 * 64);
    snd_update_source(k(), o, screen);
    // 300 squared plus 500 squared is 340,000, whose root is 583 when cut to a whole number. That
    // leaves 100 x 417 / 1000 = 41.
    EXPECT_EQ(volume(o), 100 * (1000 - 583) / 1000);
}

TEST_F(SoundSourceTest, ASourceBeyondThirtyTwoBitsOfSquaredDistanceIsSilentAndLetsItsVoiceGo) {
    // 70,000 squared is 4.9 billion, above the 4.29 billion that 32 bits hold. With the fall-off
    // at -1 only that limit can silence the source; 60,000, used in an earlier test, stays below
    // it.
    const Addr o = source({}, 70'000, 0, 0);
    // The source holds voice 3.
    const Addr v = snd_voice(k(), 3);
    m().set(o, S::voice, std::uint8_t{3});
    m().set(v, Voice::serial, m().get(o, S::serial));
    // The state is stored last and with release order, so a thread that acquires it also sees the
    // serial written before it.
    m().store8_release(v + Voice::state.off, Voice::STARTED);
    // A pan other than 0 beforehand proves that the 0 expected below was written by the pass.
    m().set(o, S::pan, std::int8_t{40});
    frame();
    EXPECT_EQ(volume(o), 0);
    EXPECT_EQ(priority(o), 0);
    EXPECT_EQ(pan(o), 0);
    EXPECT_EQ(m().load8_acquire(v + Voice::state.off), Voice::FREE);
    EXPECT_EQ(m().get(o, S::voice), S::NO_VOICE);
}

TEST_F(SoundSourceTest, DopplerRaisesAnApproachingSourceAndLowersAReceedingOne) {
    struct Case {
        const char* name;
        std::uint16_t pitch, base;
        std::uint16_t last;
        std::int32_t depth, rate;
    };
    // The upper four bits of the pitch give the strength, and the shift is 16 less that: 8 for
    // 0x80, 15 for 0x10. Moving 200 nearer at 2,000 gives 400,000 >> 8 = 1,562, and (1,562 + 256)
    // x 1000 >> 8 = 7,101 Hz. At 20 units, 2 x 20 >> 8 is 0, so the rate stays. Receding by 200
    // makes the factor negative, which ends at the floor of 100.
    const Case cases[] = {
        {"first frame", 0x80, 1000, 0, 2000, 1000},
        {"20 units, 2 nearer", 0x80, 1000, 22, 20, 1000},
        {"2,000 units, 200 nearer", 0x80, 1000, 2200, 2000, (((200 * 2000) >> 8) + 256) * 1000 >> 8},
        {"capped at 30,000 Hz", 0x80, 10000, 2200, 2000, 30000},
        {"receding, at least 100 Hz", 0x80, 1000, 1800, 2000, 100},
        {"strength 1", 0x10, 1000, 2200, 2000, ((((200 * 2000) >> 15) + 256) * 1000) >> 8},
        {"no Doppler keeps the rate", 0x0F, 1000, 2200, 2000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Addr o = source({.pitch = c.pitch, .rate = c.base, .last = c.last}, 0, c.depth, 0);
        snd_update_source(k(), o, screen);
        EXPECT_EQ(rate(o), c.rate);
        // The distance is remembered only when the strength is not 0; otherwise the old value
        // stays as it was.
        EXPECT_EQ(m().get(o, S::last_distance), c.pitch & 0xF0 ? c.depth : c.last);
    }
    // A source at the listener keeps a last distance of 1, not "none yet".
    const Addr o = source({.pitch = 0x80}, 0, 0, 0);
    snd_update_source(k(), o, screen);
    EXPECT_EQ(m().get(o, S::last_distance), 1);
}

}  // namespace
}  // namespace orvane
