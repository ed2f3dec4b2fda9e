// Writes the sounds sample into a directory. "main" plays three scenes of
// sound, one after the other:
// - a looping tone panned from the left across to the right over 32
//   frames, its object moved a step each frame and its sound refreshed;
// - six quiet looping tones of equal priority on all six effect voices,
//   then a stronger chime that takes the last of them (of equal weakest
//   priority the later voice gives way), cutting that loop;
// - on a 3-D screen whose camera is the listener, a humming source that
//   passes in front of the camera from left to right, louder and higher
//   as it comes nearer, lower as it goes away.
// main dies a few frames after the source has passed.
#include <algorithm>

#include "tests/support/assembler.h"
#include "tools/sample_main.h"

using namespace orvane::test;

namespace {

constexpr std::uint32_t kRate = 22050;

Expr n(std::int32_t v) { return ex::num(v); }

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A sample item: format (0 8-bit mono, 2 16-bit mono, 3 16-bit stereo),
// its rate and the samples.
Bytes sample(std::uint8_t format, const Bytes& data) {
    Bytes b(32 + data.size(), 0);
    b[8] = format;
    put32(b, 12, kRate);
    put32(b, 16, static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), b.begin() + 32);
    return b;
}

void push16(Bytes& b, std::int32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> 8));
}

// A triangle wave of the period given, from -amplitude to +amplitude, in
// integers only: the sample's bytes, and so its sound's hash, are the same
// whatever the machine's floating point.
std::int32_t triangle(std::int32_t i, std::int32_t period, std::int32_t amplitude) {
    const std::int32_t p = i % period, half = period / 2;
    const std::int32_t up = p < half ? p : period - p;  // 0 .. half .. 0
    return (4 * up - period) * amplitude / period;
}

// Whole periods, so that a loop joins without a click.
Bytes tone8(std::int32_t period, std::int32_t periods, std::int32_t amplitude) {
    Bytes b;
    for (std::int32_t i = 0; i < period * periods; ++i)
        b.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(triangle(i, period, amplitude))));
    return b;
}

Bytes tone16(std::int32_t period, std::int32_t periods, std::int32_t amplitude) {
    Bytes b;
    for (std::int32_t i = 0; i < period * periods; ++i) push16(b, triangle(i, period, amplitude));
    return b;
}

// A chime that dies away, left and right a fifth apart (periods 24 and 16).
Bytes chime() {
    Bytes b;
    constexpr std::int32_t kFrames = 6615;
    std::int32_t level = 12000;
    for (std::int32_t i = 0; i < kFrames; ++i) {
        if (i % 64 == 63) level = level * 31 / 32;
        push16(b, triangle(i, 24, level));
        push16(b, triangle(i, 16, level));
    }
    return b;
}

enum Item : std::int32_t { PAN_TONE, LOOP_TONE, CHIME, HUM };

// main's variables.
constexpr std::uint16_t PANNED = 0x1000, CUT = 0x1080, SOURCE = 0x1100, LOOPS = 0x1200,  // 6 arrays, 0x80 apart
    SCREEN = 0x2000, SCENE = 0x2200, COUNT = 0x100, X = 0x104;
constexpr std::int32_t kPanFrames = 32, kLoopFrames = 20, kPassFrames = 60, kDepth = 300, kFalloff = 3000;


void start(Asm& a, std::uint16_t at, std::int32_t item, std::int32_t flags, std::int32_t priority, std::int32_t volume,
           std::int32_t loops, std::int32_t rate, std::int32_t pitch = 0, std::int32_t radius = 0) {
    a.op("snd_op_start", {obj::whole(at), n(item), n(flags), n(priority), n(volume), n(loops), n(rate), n(pitch), n(radius)});
}

void wait_frames(Asm& a, const char* label, std::int32_t frames) {
    a.let(dst::global_int(COUNT), n(frames));
    a.label(label).yield().op("vm_op_loop_rel8").rel8(label).v(dst::global_int(COUNT));
}

Bytes main_code() {
    Asm a;
    for (const std::uint16_t at : {PANNED, CUT, SOURCE}) one_record_array(a, at);
    for (int i = 0; i < 6; ++i) one_record_array(a, static_cast<std::uint16_t>(LOOPS + 0x80 * i));

    // The 3-D screen: the camera at the origin looks along y; its listener
    // is the camera itself, and sounds fade out over kFalloff units.
    a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
    a.op("scr_op_init", {arg::w(SCREEN)}).op("scr_op_set_type", {n(6)}).op("scr_op_set_scene", {arg::w(SCENE)});
    a.op("scr_op_set_view_bounds", {n(640), n(320), n(480), n(16000), n(8000), n(12000)});
    a.op("scr_op_set_listener", {n(0), n(0), n(0), n(0), n(kFalloff)});
    a.op("scr_op_show", {arg::w(SCREEN)});

    // 1. A panned tone: its pan is its x position / 256, refreshed each
    // frame by a start without an item.
    // Positions in whole units: a pan step is 4 units.
    constexpr std::int32_t kLeftmost = -127 * 4, kStep = 2 * 127 * 4 / kPanFrames + 1;
    a.let(dst::global_long(X), ex::num32(kLeftmost));
    start(a, PANNED, PAN_TONE, 0, 10, 120, -1, kRate);
    a.let(dst::global_int(COUNT), n(kPanFrames));
    a.label("pan").op("obj_op_set_position", {obj::whole(PANNED), ex::global_long(X), n(0), n(0)});
    start(a, PANNED, -1, 0, 10, 120, -1, kRate);
    a.yield();
    a.op("vm_op_add", {ex::num32(kStep), dst::global_long(X)});
    a.op("vm_op_loop_rel8").rel8("pan").v(dst::global_int(COUNT));
    a.op("snd_op_stop", {obj::whole(PANNED), n(0)});

    // 2. Six quiet loops, then a stronger chime that cuts the last.
    for (int i = 0; i < 6; ++i)
        start(a, static_cast<std::uint16_t>(LOOPS + 0x80 * i), LOOP_TONE, 0, 10, 24, -1, kRate * (4 + i) / 8);
    wait_frames(a, "loops", kLoopFrames);
    start(a, CUT, CHIME, 0, 20, 120, 1, kRate);
    wait_frames(a, "chime", kLoopFrames);
    a.op("snd_op_stop", {obj::whole(CUT), n(-1)});

    // 3. A source passing the camera kDepth units ahead, 50 units a frame,
    // with Doppler of strength 8; the 3-D pass updates it every frame.
    constexpr std::int32_t kStart = -1500, kPassStep = 50;
    a.let(dst::global_long(X), ex::num32(kStart));
    a.op("obj_op_select_scene", {arg::w(SCENE)});
    start(a, SOURCE, HUM, 0x01, 10, 120, -1, kRate / 2, 0x80, 100);
    a.let(dst::global_int(COUNT), n(kPassFrames));
    a.label("pass").op("obj_op_set_position", {obj::whole(SOURCE), ex::global_long(X), n(kDepth), n(0)});
    a.yield();
    a.op("vm_op_add", {ex::num32(kPassStep), dst::global_long(X)});
    a.op("vm_op_loop_rel8").rel8("pass").v(dst::global_int(COUNT));
    a.op("snd_op_stop", {obj::whole(SOURCE), n(0)});
    wait_frames(a, "end", 4);
    a.op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_sounds", [](const std::filesystem::path& dir) {
        std::vector<Bytes> items = {sample(0, tone8(50, 44, 100)), sample(2, tone16(100, 22, 6000)), sample(3, chime()),
                                    sample(0, tone8(40, 55, 90))};
        return write_file(dir / "main.io", ProgramImage("main")
                                               .with_code(main_code())
                                               .with_items(std::move(items))
                                               .with_vars(0x2400)
                                               .with_handles(16)
                                               .build());
    });
}
