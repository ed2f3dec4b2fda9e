/*
 * Checks sound buffers as rings that an audio device drains and mixes, with the device opened by
 * hand so that sound moves only when a test renders. Most tests fill a ring with samples that name
 * their own frame, so the output tells which frames were played. A buffer is created on an open
 * device, written through a lock, handed over by the unlock and then played. The cursor and the
 * count of played bytes are checked against the frames rendered.
 */
#include "platform/sound_buffer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace orvane::platform {
namespace {

// A buffer whose frame i holds (i, -i).
SoundBuffer* ramp(AudioDevice& dev, std::uint32_t frames, std::uint32_t hz) {
    // The lock covers the whole ring from its start, so it comes as one part and the second is
    // empty. Each frame is four bytes, left then right, low byte first; frame 1 is 01 00 FF FF.
    SoundBuffer* b = dev.create_buffer(frames * kFrameBytes, hz);
    SoundBuffer::Lock l;
    EXPECT_TRUE(b->lock(0, b->size(), l));
    EXPECT_TRUE(l.b.empty());
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto s = static_cast<std::uint16_t>(i), n = static_cast<std::uint16_t>(-static_cast<std::int32_t>(i));
        l.a[4 * i] = static_cast<std::uint8_t>(s);
        l.a[4 * i + 1] = static_cast<std::uint8_t>(s >> 8);
        l.a[4 * i + 2] = static_cast<std::uint8_t>(n);
        l.a[4 * i + 3] = static_cast<std::uint8_t>(n >> 8);
    }
    b->unlock(l);
    return b;
}

// Pulls the given number of frames from the device, two samples each, left at the even indices.
std::vector<std::int16_t> render(AudioDevice& dev, std::size_t frames) {
    std::vector<std::int16_t> out(2 * frames);
    dev.render(out);
    return out;
}

TEST(SoundBuffer, LocksSplitAtTheWrapAndReachTheDeviceOnUnlock) {
    AudioDevice dev;
    dev.open_manual();
    SoundBuffer* b = ramp(dev, 100, kDeviceRate);
    SoundBuffer::Lock l;
    // Bytes 360 to 439 of a ring of 400: frames 90 to 99 come in the first part and frames 0 to 9
    // in the second.
    ASSERT_TRUE(b->lock(90 * 4, 20 * 4, l));
    EXPECT_EQ(l.a.size(), 40u);
    EXPECT_EQ(l.b.size(), 40u);
    EXPECT_EQ(l.a[0], 90);  // a lock shows what is there
    SoundBuffer::Lock again;
    EXPECT_FALSE(b->lock(0, 4, again)) << "one lock at a time";
    std::fill(l.a.begin(), l.a.end(), std::uint8_t{0});
    std::fill(l.b.begin(), l.b.end(), std::uint8_t{0});
    // Until the unlock the device plays what was there.
    b->play();
    std::vector<std::int16_t> out = render(dev, 1);
    EXPECT_EQ(out[0], 0);
    // Frame 0 holds 0 with or without the change, so it proves little. Frame 5 is already zeroed
    // in the lock, and hearing 5 shows that the device still plays the old data.
    b->set_play_cursor(5 * 4);
    EXPECT_EQ(render(dev, 1)[0], 5);
    b->unlock(l);
    b->set_play_cursor(9 * 4);
    out = render(dev, 2);
    EXPECT_EQ(out[0], 0);  // frame 9 was in the wrapped range
    EXPECT_EQ(out[2], 10);
    struct Bad {
        std::uint32_t offset, bytes;
    };
    // The offset at the end, more than the whole ring, an offset and a length that split a frame,
    // and nothing at all. The first lock is released by now, so each refusal is due to the range
    // itself.
    for (const Bad c : {Bad{400, 4}, Bad{0, 404}, Bad{2, 4}, Bad{0, 6}, Bad{0, 0}})
        EXPECT_FALSE(b->lock(c.offset, c.bytes, again)) << c.offset << " " << c.bytes;
}

TEST(SoundBuffer, EachBufferIsDrainedAtItsOwnRate) {
    AudioDevice dev;
    dev.open_manual();
    SoundBuffer* half = ramp(dev, 64, 11025);
    half->play();
    std::vector<std::int16_t> out = render(dev, 8);
    // Half the device's rate plays each frame twice: 0, 0, 1, 1 and so on. Eight output frames use
    // up four of the buffer, which is 16 bytes.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[2 * i], i / 2) << i;
    EXPECT_EQ(half->play_cursor(), 4u * 4);
    EXPECT_EQ(half->played(), 4u * 4);
    ASSERT_TRUE(half->set_frequency(44100));
    out = render(dev, 4);
    // At twice the device's rate every other frame is heard, going on from the cursor: 4, 6, 8,
    // 10.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[2 * i], 4 + 2 * i) << i;
    EXPECT_EQ(out[1], -4);
    // Round the ring: 64 frames, cursor back to the start.
    render(dev, 26);
    // 12 frames were used before and 26 * 2 = 52 now, 64 in all. The cursor wraps to 0 while
    // played() goes on counting.
    EXPECT_EQ(half->play_cursor(), 0u);
    EXPECT_EQ(half->played(), 64u * 4);
    for (const std::uint32_t hz : {99u, 100'001u, 0u}) EXPECT_FALSE(half->set_frequency(hz)) << hz;
    // A refused rate leaves the one before in force.
    EXPECT_EQ(half->frequency(), 44100u);
    half->stop();
    out = render(dev, 4);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(half->played(), 64u * 4);
}

TEST(SoundBuffer, ARingShorterThanAStepStaysInsideItself) {
    AudioDevice dev;
    dev.open_manual();
    // At four times the device's rate a step is four frames: round a ring of
    // three, each output frame is the next one.
    SoundBuffer* b = ramp(dev, 3, 4 * kDeviceRate);
    b->play();
    const std::vector<std::int16_t> out = render(dev, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[2 * i], i % 3) << i;
    // Taking the ring's length off once would not do: a step from frame 2 reaches 6, and 6 - 3 is
    // still past the end.
    EXPECT_LT(b->play_cursor(), b->size());
}

TEST(SoundBuffer, PlayingBuffersAreSummedWithSaturation) {
    AudioDevice dev;
    dev.open_manual();
    SoundBuffer* a = dev.create_buffer(16, kDeviceRate);
    SoundBuffer* b = dev.create_buffer(16, kDeviceRate);
    for (SoundBuffer* x : {a, b}) {
        SoundBuffer::Lock l;
        ASSERT_TRUE(x->lock(0, 16, l));
        for (std::size_t i = 0; i < 16; i += 2) {
            l.a[i] = 0x00;
            l.a[i + 1] = i % 4 == 0 ? 0x60 : 0xA0;  // left 24,576, right -24,576
        }
        x->unlock(l);
        x->play();
    }
    const std::vector<std::int16_t> out = render(dev, 4);
    // Two times 24,576 is 49,152, which must stop at the 16-bit limit; wrapped, it would come out
    // as -16,384.
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    dev.release_buffer(a);
    // With the first buffer released, the second is heard alone at its own level.
    EXPECT_EQ(render(dev, 1)[0], 24576);
}

TEST(SoundBuffer, RefusedBuffers) {
    AudioDevice dev;
    EXPECT_EQ(dev.create_buffer(64, kDeviceRate), nullptr) << "no device";
    dev.open_manual();
    EXPECT_EQ(dev.create_buffer(0, kDeviceRate), nullptr);
    // 66 bytes are not a whole number of four-byte frames. The rates 99 and 100,001 lie just
    // outside the accepted range, and 100 is its lowest accepted value.
    EXPECT_EQ(dev.create_buffer(66, kDeviceRate), nullptr);
    EXPECT_EQ(dev.create_buffer(64, 99), nullptr);
    EXPECT_EQ(dev.create_buffer(64, 100'001), nullptr);
    EXPECT_NE(dev.create_buffer(64, 100), nullptr);
    dev.close();
    EXPECT_FALSE(dev.is_open());
}

}  // namespace
}  // namespace orvane::platform
