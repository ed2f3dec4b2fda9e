// The movie player: records read from the movie's file through a ring in
// the arena, or from a movie item, frame by frame; each frame's chunks go
// to the program's decoders, its sound to the mixer or the output's movie
// stream, which then paces the frames instead of the tick clock.
//
// The ring keeps to three states. 0: the file is read into it up to its
// end. When it is full, the frame that crosses the end is the cut frame:
// 1: its head waits to be copied to the ring start as soon as it fits
// before the read position; 2: the file is read on behind it, up to the
// read position. When the reader reaches the cut frame it goes on at the
// ring start, state 0 again. A record the reader finds incomplete is read
// at once, whatever the budget.
#include "engine/fli.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/fli_state.h"
#include "engine/sprite_util.h"
#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/file.h"
#include "kernel/film.h"
#include "kernel/input.h"
#include "kernel/kernel.h"
#include "kernel/program.h"
#include "kernel/variant.h"
#include "sound/mix_state.h"
#include "sound/mixer.h"

namespace orvane {

namespace {

constexpr std::uint16_t kMagicFli = 0xAF11, kMagicFlc = 0xAF12, kMagicFrame = 0xF1FA;
constexpr std::uint32_t kHeaderSize = 0x80, kFrameHeader = 16, kChunkHeader = 6, kRecordHeader = 6;
constexpr std::uint32_t kSilence = 176;  // bytes zeroed at the head of a first frame's stereo sound
constexpr std::uint8_t kDosRead = 0x3F;

Addr film(const Kernel& k) { return k.statics.film; }

template <class T>
T get(const Kernel& k, Field<T> f) {
    return k.mem.get(film(k), f);
}
template <class T, class V>
void set(Kernel& k, Field<T> f, V v) {
    k.mem.set(film(k), f, static_cast<T>(v));
}

bool from_file(const Kernel& k) { return get(k, Film::flhandle) != 0; }

// The movie's data as it lies now: the ring's block, or the item's program.
struct Data {
    Addr base = 0;
    std::uint32_t size = 0;  // the ring's end, or the bytes of the item's program after the data start
    bool ok = false;
};

Data resolve(Kernel& k) {
    Memory& m = k.mem;
    Data d;
    if (from_file(k)) {
        const Addr rec = get(k, Film::block);
        if (rec == 0 || m.get(rec, Handle::type) != Handle::T_WORK) return d;
        const std::uint32_t end = get(k, Film::ring_end);
        if (m.get(rec, Handle::size) < end) return d;
        d.base = mem_block(k, rec);
        d.size = end;
        d.ok = m.mapped(d.base, end);
        return d;
    }
    // An item is good only while its program is: the same record, still a
    // program of the same name, the data inside its image.
    const Addr rec = get(k, Film::item_program);
    if (rec == 0 || m.get(rec, Handle::type) != Handle::T_PROGRAM) return d;
    const Addr prog = mem_block(k, rec);
    if (m.u32(prog + Program::kName) != get(k, Film::item_name) ||
        m.u32(prog + Program::kName + 4) != get(k, Film::item_name2))
        return d;
    const std::uint32_t image = m.get(prog, Program::image_size), start = get(k, Film::data_start);
    if (start >= image || !m.mapped(prog, image)) return d;
    d.base = prog + start;
    d.size = image - start;
    d.ok = true;
    return d;
}

// Reads up to n bytes of the movie file at ring offset `at`, quietly: a
// read error is the end of this fill. The bytes read.
std::uint32_t read_file(Kernel& k, const Data& d, std::uint32_t at, std::uint32_t n) {
    if (n == 0 || at >= d.size) return 0;
    n = std::min(n, d.size - at);
    const std::int32_t got = k.host.files->dos(k.mem, kDosRead, 0, get(k, Film::flhandle), n, d.base + at);
    return got > 0 ? std::min(static_cast<std::uint32_t>(got), n) : 0;
}

void move_bytes(Kernel& k, const Data& d, std::uint32_t to, std::uint32_t from, std::uint32_t n) {
    if (n == 0) return;
    const auto view = k.mem.bytes(d.base, d.size);
    std::memmove(view.data() + to, view.data() + from, n);
}

// The ring is full: the record that crosses its end becomes the cut frame
// (the end itself when one ends there).
void find_cut(Kernel& k, const Data& d) {
    const std::uint32_t end = d.size;
    std::uint64_t r = get(k, Film::read_pos);
    std::uint32_t cut = end;
    while (r < end) {
        if (r + 4 > end) {
            cut = static_cast<std::uint32_t>(r);
            break;
        }
        const std::uint32_t size = k.mem.u32(d.base + static_cast<Addr>(r));
        if (size < kRecordHeader || r + size > end) {
            cut = static_cast<std::uint32_t>(r);
            break;
        }
        r += size;
    }
    set(k, Film::cut, cut);
    set(k, Film::ring_state, 1);
}

// The cut frame's head to the ring start, the fill behind it.
void copy_cut(Kernel& k, const Data& d) {
    const std::uint32_t cut = get(k, Film::cut), length = d.size - cut;
    move_bytes(k, d, 0, cut, length);
    set(k, Film::fill, length);
    set(k, Film::ring_state, 2);
}

// At the cut frame the reader goes on at the ring start.
void wrap(Kernel& k, const Data& d) {
    if (get(k, Film::ring_state) == 1) copy_cut(k, d);
    const std::uint32_t rp = get(k, Film::read_pos);
    set(k, Film::data_end, get(k, Film::data_end) - std::min(rp, get(k, Film::data_end)));
    set(k, Film::read_pos, 0);
    set(k, Film::ring_state, 0);
}

// The size of the complete record at the read position, reading what it
// lacks; 0 when there is none (the movie's end, a record too small, larger
// than the ring or cut short by the file).
std::uint32_t complete_record(Kernel& k, const Data& d) {
    Memory& m = k.mem;
    std::uint32_t rp = get(k, Film::read_pos);
    if (rp == Film::kNone) return 0;
    if (!from_file(k)) {
        const std::uint64_t end = std::min<std::uint64_t>(get(k, Film::data_end), d.size);
        if (rp + std::uint64_t{kRecordHeader} > end) return 0;
        const std::uint32_t size = m.u32(d.base + rp);
        if (size < kRecordHeader || rp + std::uint64_t{size} > end) return 0;
        return size;
    }
    const std::uint32_t end = d.size;
    if (get(k, Film::ring_state) != 0) {
        const bool crosses = std::uint64_t{rp} + 4 > end || std::uint64_t{rp} + m.u32(d.base + rp) > end;
        if (rp >= get(k, Film::cut) || crosses) {
            wrap(k, d);
            rp = 0;
        }
    }
    if (rp >= get(k, Film::data_end)) return 0;
    if (get(k, Film::ring_state) != 0) {
        const std::uint32_t size = m.u32(d.base + rp);
        return size < kRecordHeader ? 0 : size;
    }
    std::uint32_t fill = get(k, Film::fill);
    // A record that would pass the ring end moves to its start first.
    const auto relocate = [&] {
        move_bytes(k, d, 0, rp, fill - rp);
        set(k, Film::data_end, get(k, Film::data_end) - rp);
        fill -= rp;
        rp = 0;
        set(k, Film::read_pos, 0);
        set(k, Film::fill, fill);
    };
    if (fill - rp < kRecordHeader) {
        if (std::uint64_t{rp} + kRecordHeader > end) relocate();
        fill += read_file(k, d, fill, rp + kRecordHeader - fill);
        set(k, Film::fill, fill);
        if (fill - rp < kRecordHeader) return 0;
    }
    const std::uint32_t size = m.u32(d.base + rp);
    if (size < kRecordHeader || size > end) return 0;
    if (std::uint64_t{rp} + size > fill) {
        if (std::uint64_t{rp} + size > end) relocate();
        fill += read_file(k, d, fill, rp + size - fill);
        set(k, Film::fill, fill);
        if (std::uint64_t{rp} + size > fill) return 0;
    }
    return size;
}

bool stereo16_output(const Kernel& k) { return k.snd->stereo != 0 && k.snd->bits16 != 0; }

// One frame's sound chunk (format 0 to 3, track 0 to 7).
void sound_chunk(Kernel& k, const Data& d, std::uint32_t format, std::uint32_t track, const std::uint8_t* data,
                 std::uint32_t length) {
    Memory& m = k.mem;
    const std::int32_t ticks = get(k, Film::ticks);
    const Addr voice = get(k, Film::voice);
    // A movie from memory has no sound buffers, and without ticks a frame
    // has no length to give its sound a rate.
    if (!from_file(k) || voice == 0 || ticks <= 0 || !d.ok) return;
    if (!(get(k, Film::flmode) & (0x100u << track))) return;
    if (m.get(get(k, Film::block), Handle::size) < d.size + kFliSoundArea) return;
    const bool wide = stereo16_output(k);
    const bool first = get(k, Film::current) == 0;
    const std::uint32_t next = get(k, Film::snd_next);
    std::uint8_t* out = m.bytes(d.base + next, kFliSoundBuffer).data();
    std::uint32_t n = 0;        // bytes converted
    std::uint32_t samples = 0;  // what the rate counts
    bool stream = false;
    switch (format) {
    case 0:  // 8-bit mono: copied
        n = std::min(length, kFliSoundBuffer);
        std::memcpy(out, data, n);
        samples = n;
        break;
    case 1: {  // 8-bit stereo
        const std::uint32_t pairs = std::min(length / 2, wide ? kFliSoundBuffer / 4 : kFliSoundBuffer);
        for (std::uint32_t i = 0; i < pairs; ++i) {
            const auto l = static_cast<std::int8_t>(data[2 * i]), r = static_cast<std::int8_t>(data[2 * i + 1]);
            if (wide) {
                put_le16(out + 4 * i, static_cast<std::uint16_t>(l * 256));
                put_le16(out + 4 * i + 2, static_cast<std::uint16_t>(r * 256));
            } else {
                out[i] = static_cast<std::uint8_t>((l + r) >> 1);
            }
        }
        n = wide ? 4 * pairs : pairs;
        samples = pairs;
        stream = wide;
        break;
    }
    case 2: {  // 16-bit mono
        const std::uint32_t count = std::min(length / 2, wide ? kFliSoundBuffer / 4 : kFliSoundBuffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (wide) {
                std::memcpy(out + 4 * i, data + 2 * i, 2);
                std::memcpy(out + 4 * i + 2, data + 2 * i, 2);
            } else {
                out[i] = data[2 * i + 1];
            }
        }
        n = wide ? 4 * count : count;
        samples = count;
        stream = wide;
        break;
    }
    default: {  // 16-bit stereo
        const std::uint32_t pairs = std::min(length / 4, wide ? kFliSoundBuffer / 4 : kFliSoundBuffer);
        if (wide) {
            std::memcpy(out, data, 4 * pairs);
        } else {
            for (std::uint32_t i = 0; i < pairs; ++i) {
                const std::int32_t l = static_cast<std::int16_t>(le16(data + 4 * i)),
                                   r = static_cast<std::int16_t>(le16(data + 4 * i + 2));
                out[i] = static_cast<std::uint8_t>((l + r) >> 9);
            }
        }
        n = wide ? 4 * pairs : pairs;
        samples = pairs;
        stream = wide;
        break;
    }
    }
    if (first && (format == 1 || format == 3)) std::memset(out, 0, std::min(n, kSilence));
    // The filled buffer becomes the current one: 16-bit stereo rotates all
    // three, the others swap current and next.
    const std::uint32_t current = get(k, Film::snd_current);
    if (format == 3) {
        set(k, Film::snd_next, get(k, Film::snd_spare));
        set(k, Film::snd_spare, current);
    } else {
        set(k, Film::snd_next, current);
    }
    set(k, Film::snd_current, next);
    const Addr buffer = d.base + next;
    std::int32_t answer;
    if (stream) {
        answer = snd_movie_stream(k, buffer, n, static_cast<std::uint32_t>(ticks));
    } else {
        const auto rate = static_cast<std::uint32_t>(std::uint64_t{samples} * 60 / static_cast<std::uint32_t>(ticks));
        answer = snd_queue_buffer(k, voice, buffer, n, rate, 0);
    }
    if (answer == 0) set(k, Film::sound_paced, 1);
}

// The screens for one frame: the work screen locked, and the display too
// unless the movie draws into the work screen; the target as the decoders
// see it.
class FrameLock {
public:
    explicit FrameLock(Kernel& k) : k_(k) {
        FliState& s = *k.fli;
        spr_lock_work_screen(k);
        Addr pixels;
        std::uint32_t pitch, rows;
        const std::int32_t scale = k.lores ? 2 : 1;
        if (get(k, Film::flmode) & Film::WORK_SCREEN) {
            pixels = k.logical.pixels;
            pitch = k.logical.pitch;
            rows = k.logical.height;
        } else {
            display_ = k.host.display->lockphy();
            pixels = display_;
            pitch = k.physical.pitch != 0 ? k.physical.pitch : k.logical.pitch;
            // The display has both rows of each doubled one.
            rows = k.logical.height * static_cast<std::uint32_t>(scale);
        }
        s.base = nullptr;
        s.pitch = pitch;
        s.rows = rows;
        s.target_height = k.logical.height;
        const std::uint64_t bytes = std::uint64_t{pitch} * rows;
        if (pixels != 0 && bytes != 0 && bytes <= UINT32_MAX && k.mem.mapped(pixels, static_cast<std::uint32_t>(bytes)))
            s.base = k.mem.bytes(pixels, static_cast<std::uint32_t>(bytes)).data();
        s.flags = get(k, Film::flmode);
        fli_pin_colours(k);
        fli_cut_to_target(k);
    }
    ~FrameLock() {
        k_.fli->base = nullptr;
        if (display_ != 0) k_.host.display->unlockphy();
        k_.host.display->unlocklog();
    }
    FrameLock(const FrameLock&) = delete;
    FrameLock& operator=(const FrameLock&) = delete;

private:
    Kernel& k_;
    Addr display_ = 0;
};

bool is_header(Kernel& k, const Data& d, std::uint32_t at) {
    if (std::uint64_t{at} + kHeaderSize > d.size) return false;
    const std::uint16_t magic = k.mem.u16(d.base + at + 4);
    return magic == kMagicFli || magic == kMagicFlc;
}

// Rewinds a movie that reached its end: the ring starts again from the
// file's first bytes.
void rewind(Kernel& k) {
    if (from_file(k)) {
        file_seek(k, get(k, Film::flhandle), 0);
        const Data d = resolve(k);
        set(k, Film::ring_state, 0);
        set(k, Film::read_pos, 0);
        set(k, Film::data_end, d.size);
        set(k, Film::fill, d.ok ? read_file(k, d, 0, get(k, Film::first_read)) : 0);
    } else if (get(k, Film::item_program) != 0) {
        set(k, Film::read_pos, 0);
    }
}

void overlay(Kernel& k) {
    FliState& s = *k.fli;
    const bool down = key_last_key(k) == 0x66;
    if (down && !s.key_held) s.overlay = !s.overlay;
    s.key_held = down;
    if (!s.overlay) return;
    char text[16];
    std::snprintf(text, sizeof text, "I=%u", static_cast<unsigned>(get(k, Film::current)));
    con_print_at(k, 0, 0, text);
    std::snprintf(text, sizeof text, "R=%u", static_cast<unsigned>(get(k, Film::last_budget)));
    con_print_at(k, 7, 0, text);
    const std::uint32_t kb = get(k, Film::buffered_kb);
    std::snprintf(text, sizeof text, "B=%u", static_cast<unsigned>(kb));
    con_print_at(k, 18, 0, text);
    const char speed[3] = {'X', static_cast<char>(0x30 + (2 << ((k.theconfig >> 6) & 3))), 0};
    con_print_at(k, 26, 0, speed);
    con_print_at(k, 30, 0, kb <= 100 ? "****" : "-");
}

bool aborted(Kernel& k) {
    return key_last_key(k) == 0x1B || (key_mouse_read(k).buttons & 3) != 0 || (key_joystick_read(k, 0) & 0xF0) != 0;
}

}  // namespace

std::int32_t fli_play_movie(Kernel& k) {
    Memory& m = k.mem;
    const std::uint32_t ext = m.u32(film(k) + Film::kExtension);
    const std::uint32_t fli = 0x494C462E, smk = 0x4B4D532E;  // ".FLI", ".SMK" as four bytes
    std::int32_t result;
    if (m.u8(film(k) + Film::kExtension) != 0 && ext != fli) {
        result = ext == smk ? k.variant->movie->play_smk(k) : Film::RESULT_UNKNOWN;
        set(k, Film::result, result);
        return result;
    }
    if (from_file(k)) fli_close(k);
    std::string name;
    for (std::uint32_t i = 0; i < 255; ++i) {
        const std::uint8_t c = m.u8(film(k) + Film::kName + i);
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    const std::int16_t h = file_open(k, name, 0);
    set(k, Film::flhandle, h > 0 ? h : 0);
    set(k, Film::item_program, 0);
    if (h <= 0) set(k, Film::read_pos, Film::kNone);
    fli_start(k);
    for (;;) {
        result = 0;
        set(k, Film::advance, 1);
        fli_next_frame(k);
        if (get(k, Film::flmode) & Film::FM_ESC) {
            result = Film::RESULT_ABORTED;
            if (aborted(k)) break;
        }
        if (get(k, Film::current) >= get(k, Film::last) || get(k, Film::status) == Film::STATUS_END) {
            result = Film::RESULT_END;
            break;
        }
    }
    fli_close(k);
    set(k, Film::result, result);
    return result;
}

void fli_start(Kernel& k) { k.variant->movie->start(k); }

void fli_start_16(Kernel& k) {
    // The accelerated build's movies always draw into the display.
    fli_begin(k, false);
}

void fli_begin(Kernel& k, bool work_screen) {
    for (Field<std::uint32_t> f : {Film::ring_end, Film::fill, Film::data_end, Film::cut, Film::budget,
                                   Film::first_read, Film::snd_current, Film::snd_next, Film::snd_spare,
                                   Film::snd_write, Film::last_budget, Film::buffered_kb})
        set(k, f, 0);
    set(k, Film::block, 0);
    set(k, Film::voice, 0);
    set(k, Film::ring_state, 0);
    set(k, Film::sound_paced, 0);
    set(k, Film::flmode, work_screen ? get(k, Film::flmode) | Film::WORK_SCREEN
                                     : get(k, Film::flmode) & ~Film::WORK_SCREEN);
    const std::uint16_t mode = get(k, Film::flmode);
    const bool tracks = (mode & Film::TRACKS) != 0;
    if (from_file(k)) {
        const std::int64_t ticks = get(k, Film::ticks);
        std::int64_t budget = std::int64_t{k.cd_rate} * ticks / 60;
        budget -= k.hires ? budget / 4 + 10000 : budget / 32;
        // A budget that comes to nothing would never read: a small one instead.
        if (budget <= 0) budget = 100;
        set(k, Film::budget, static_cast<std::uint32_t>(std::min<std::int64_t>(budget, UINT32_MAX)));
        // The first read must fit the ring: the ring is at least twice the
        // first read's minimum.
        const std::uint32_t min_ring = k.hires ? kFliMinRingHires : kFliMinRing;
        const std::uint32_t size = std::max(get(k, Film::buffer_size), min_ring);
        set(k, Film::buffer_size, size);
        std::uint32_t first = (mode & Film::READ_ALL) ? size : (mode & Film::READ_MIN) ? 0 : size / 2;
        first = std::clamp(first, k.hires ? kFliMinReadHires : kFliMinRead, size);
        set(k, Film::first_read, first);
        const Alloc a = mem_alloc(k, std::uint64_t{size} + (tracks ? kFliSoundArea : 0), Handle::T_WORK | Handle::ZERO_FILL);
        if (a.record == 0) {
            fli_close(k);
            return;
        }
        set(k, Film::block, a.record);
        set(k, Film::ring_end, size);
        set(k, Film::read_pos, 0);
        if (tracks) {
            set(k, Film::snd_current, size);
            set(k, Film::snd_next, size + kFliSoundBuffer);
            set(k, Film::snd_spare, size + 2 * kFliSoundBuffer);
            set(k, Film::batch, 1);
            set(k, Film::batch_count, 1);
            set(k, Film::voice, snd_alloc_voice(k));
        }
    }
    k.fli->pending = 0;
    {
        const FrameLock lock(k);
        fli_open_frames(k, from_file(k) ? get(k, Film::flhandle) : 1);
    }
    snd_movie_start(k);
    set(k, Film::due, k.tick_clock.load(std::memory_order_relaxed));
}

int fli_open_frames(Kernel& k, std::int32_t mode) {
    if (mode == -1) {
        set(k, Film::read_pos, Film::kNone);
        return 1;
    }
    Data d = resolve(k);
    if (!d.ok) return 0;
    if (mode > 1) {
        const std::uint32_t got = read_file(k, d, 0, get(k, Film::first_read));
        set(k, Film::fill, got);
        set(k, Film::ring_state, 0);
        set(k, Film::data_end, d.size);
        set(k, Film::read_pos, 0);
        if (got < kHeaderSize) return 0;
    }
    std::uint32_t rp = get(k, Film::read_pos);
    if (rp == Film::kNone) return 0;
    if (rp == 0 && is_header(k, d, 0)) {
        const std::uint8_t* header = k.mem.bytes(d.base, kHeaderSize).data();
        k.variant->movie->read_header(k, header);
        const std::uint32_t file_size = le32(header);
        set(k, Film::data_end, from_file(k) ? file_size : std::min(file_size, d.size));
        set(k, Film::read_pos, kHeaderSize);
        set(k, Film::last, static_cast<std::uint16_t>(le16(header + 6) - 1));
        set(k, Film::current, 0);
        fli_stream_fill(k, -1);
        return 1;
    }
    // Records of another magic are skipped by their size.
    for (;;) {
        const std::uint32_t size = complete_record(k, d);
        if (size == 0) return 0;
        rp = get(k, Film::read_pos);
        if (k.mem.u16(d.base + rp + 4) == kMagicFrame) {
            if (size < kFrameHeader) return 0;
            break;
        }
        set(k, Film::read_pos, rp + size);
    }
    fli_decode_frame(k);
    if (get(k, Film::read_pos) == Film::kNone) return 0;
    fli_stream_fill(k, -1);
    return 1;
}

void fli_decode_frame(Kernel& k) {
    Memory& m = k.mem;
    const Data d = resolve(k);
    const std::uint32_t rp = get(k, Film::read_pos);
    if (!d.ok || rp == Film::kNone) return;
    const std::uint32_t size = m.u32(d.base + rp);
    const std::uint32_t chunks = m.u16(d.base + rp + 6);
    const std::uint8_t* frame = m.bytes(d.base + rp, size).data();
    const MovieTwins& t = *k.variant->movie;
    set(k, Film::sound_paced, 0);
    std::uint32_t at = kFrameHeader;
    for (std::uint32_t i = 0; i < chunks && at < size; ++i) {
        if (size - at < kChunkHeader) break;
        const std::uint32_t length = le32(frame + at);
        // A chunk too small to hold its header would never move on: the
        // movie ends there.
        if (length < kChunkHeader) {
            set(k, Film::read_pos, Film::kNone);
            return;
        }
        const std::uint16_t type = le16(frame + at + 4);
        const std::uint8_t* data = frame + at + kChunkHeader;
        const std::uint32_t n = std::min(length, size - at) - kChunkHeader;
        switch (type) {
        case 4: t.color256(k, data, n); break;
        case 7: t.delta_ss2(k, data, n); break;
        case 11: t.color64(k, data, n); break;
        case 12: t.delta_lc(k, data, n); break;
        case 13: t.black(k, data, n); break;
        case 15: t.brun(k, data, n); break;
        case 16: t.copy(k, data, n); break;
        default:
            if (type >= 0x1000 && type < 0x1400 && (type & 0xFF) < 8)
                sound_chunk(k, d, (type - 0x1000u) >> 8, type & 0xFFu, data, n);
            break;
        }
        if (length > size - at) break;
        at += length;
    }
    set(k, Film::read_pos, rp + size);
    set(k, Film::current, get(k, Film::current) + 1);
}

void fli_stream_fill(Kernel& k, int answer) {
    if (!from_file(k) || get(k, Film::read_pos) == Film::kNone) return;
    const Data d = resolve(k);
    if (!d.ok) return;
    std::uint32_t budget = get(k, Film::budget);
    if (answer >= 0) budget = std::max<std::uint32_t>(100, static_cast<std::uint32_t>(answer));
    else if (get(k, Film::sound_paced)) budget = 100;
    set(k, Film::last_budget, budget);
    const std::uint32_t rp = get(k, Film::read_pos), end = d.size;
    std::uint32_t fill = get(k, Film::fill);
    const std::uint32_t ahead = fill >= rp ? fill - rp : end - rp + fill;
    set(k, Film::buffered_kb, ahead / 1000);
    switch (get(k, Film::ring_state)) {
    case 0:
        fill += read_file(k, d, fill, std::min(end - fill, budget));
        set(k, Film::fill, fill);
        if (fill >= end) find_cut(k, d);
        break;
    case 1:
        if (end - get(k, Film::cut) <= rp) copy_cut(k, d);
        break;
    default:
        if (fill < rp) set(k, Film::fill, fill + read_file(k, d, fill, std::min(rp - fill, budget)));
        break;
    }
}

void fli_show_frame(Kernel& k) {
    if (get(k, Film::flmode) & Film::WORK_SCREEN) {
        const Rect16 keep = k.copy_rect;
        const FliState& s = *k.fli;
        const std::int32_t x = get(k, Film::flhx), y = get(k, Film::flhy);
        k.copy_rect = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                       static_cast<std::int16_t>(x + s.width - 1), static_cast<std::int16_t>(y + s.height - 1)};
        k.variant->screen->present_rect(k);
        k.copy_rect = keep;
    } else {
        // A frame drawn straight into the display is shown at once.
        const FliState& s = *k.fli;
        const std::int32_t x = get(k, Film::flhx), y = get(k, Film::flhy);
        k.host.display->show_drawn(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                   static_cast<std::int16_t>(x + s.width - 1),
                                   static_cast<std::int16_t>(y + s.height - 1));
    }
    fli_update_colours(k);
}

void fli_update_colours(Kernel& k) {
    if (!k.fli->pending) return;
    {
        const PaletteTurn turn(k);
        k.variant->screen->build_colour_tables(turn, k);
    }
    k.fli->pending = 0;
}

void fli_next_frame(Kernel& k) {
    set(k, Film::frame_flag, 1);
    const std::int16_t asked = get(k, Film::advance);
    std::int32_t left = asked;
    if (get(k, Film::read_pos) == Film::kNone || !resolve(k).ok) {
        set(k, Film::status, Film::STATUS_END);
        return;
    }
    for (;;) {
        const std::int16_t ticks = get(k, Film::ticks);
        if (ticks > 0 && !get(k, Film::sound_paced)) {
            const std::int32_t due = get(k, Film::due);
            while (k.tick_clock.load(std::memory_order_relaxed) - due < 0) k.host.timer->spin();
        }
        set(k, Film::due, k.tick_clock.load(std::memory_order_relaxed) + ticks);
        int handled;
        {
            const FrameLock lock(k);
            handled = fli_open_frames(k, 0);
        }
        if (!handled) {
            rewind(k);
            set(k, Film::status, Film::STATUS_END);
            return;
        }
        fli_show_frame(k);
        overlay(k);
        if (asked > 0 && --left == 0) {
            set(k, Film::status, Film::STATUS_SHOWN);
            return;
        }
    }
}

void fli_close(Kernel& k) {
    k.host.audio->endmoviesound();
    snd_movie_start(k);
    if ((get(k, Film::flmode) & Film::TRACKS) && get(k, Film::voice) != 0) snd_free_voice(k, get(k, Film::voice));
    set(k, Film::voice, 0);
    set(k, Film::read_pos, Film::kNone);
    if (const Addr rec = get(k, Film::block); rec != 0) {
        set(k, Film::block, 0);
        mem_free(k, rec);
    }
    if (const std::int16_t h = get(k, Film::flhandle); h != 0) {
        file_close(k, h);
        set(k, Film::flhandle, 0);
    }
    set(k, Film::item_program, 0);
}

}  // namespace orvane
