#include "host/smacker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/alert.h"
#include "host/display.h"
#include "host/dsound.h"
#include "kernel/film.h"
#include "kernel/input.h"
#include "sound/lines.h"

namespace orvane::host {
namespace {

// The movie's bytes through the file service's handle: the name the script
// gave never reaches anything but the service, which keeps it inside the
// game directory or the CD.
class ServiceSource final : public platform::SmackerSource {
public:
    ServiceSource(FileService& fs, std::int32_t handle) : fs_(fs), handle_(handle) {
        const std::uint32_t end = fs_.seek(handle_, 2, 0);
        size_ = end == 0xFFFFFFFF ? 0 : end;
    }
    ~ServiceSource() override { fs_.close(handle_); }
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t at, std::span<std::uint8_t> out) override {
        if (at > size_ || out.size() > size_ - at) return false;
        if (fs_.seek(handle_, 0, static_cast<std::int32_t>(at)) != at) return false;
        std::size_t done = 0;
        while (done < out.size()) {
            const std::int32_t n = fs_.read(handle_, out.subspan(done));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    FileService& fs_;
    std::int32_t handle_;
    std::uint64_t size_ = 0;
};

std::string film_name(const Kernel& k, Addr film) {
    std::string name;
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint8_t c = k.mem.u8(film + Film::kName + i);
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    return name;
}

bool found_here(FileService& fs, const std::string& name) {
    const std::int32_t h = fs.open_here(name);
    if (h <= 0) return false;
    fs.close(h);
    return true;
}

// Esc held last, a direction of the first joystick, or a mouse button.
bool abort_asked(Kernel& k) {
    if (k.host.input->io_inkey(k) == KEY_ESC) return true;
    if (k.host.input->joy_read(0) & (JOY_UP | JOY_DOWN | JOY_LEFT | JOY_RIGHT)) return true;
    MouseState m{};
    k.host.input->io_mouse(k, m);
    return (m.buttons & 3) != 0;
}

// The physical screen as far as its region of the address space goes.
std::span<std::uint8_t> physical_bytes(Kernel& k, Addr px, std::uint32_t bytes) {
    if (px == 0) return {};
    const MemView v = k.mem.view_of(px, 1);
    if (v.data == nullptr) return {};
    return {v.at(px), std::min(bytes, v.size - (px - v.base))};
}

std::uint32_t bytes_per_pixel(const SmkServices& s) { return s.index8 ? 1 : 2; }

std::uint32_t pitch_of(const Kernel& k, const SmkServices& s) {
    return k.physical.pitch != 0 ? k.physical.pitch : s.width * bytes_per_pixel(s);
}

}  // namespace

SmkServices smk_services(Kernel& k) {
    SmkServices s;
    if (auto* o = dynamic_cast<HasFileService*>(k.host.files)) s.files = &o->file_service();
    if (auto* out = dynamic_cast<SoundOutput*>(k.host.audio)) {
        if (out->dsound && out->dsound->device.is_open()) s.sound = &out->dsound->device;
        s.alert = [](std::string_view text) { alert(text, ALERT_CONTINUE_ASK); };
    } else {
        // A host without the game's sound output (the headless runner) has
        // no sound device by design: what would be an alert is a log line.
        s.alert = [&k](std::string_view text) { k.host.log->log(text); };
    }
    // The keyboard poll takes the window's messages.
    s.message = [&k] { k.host.input->io_scan(k); };
    auto* timer = dynamic_cast<TimerModule*>(k.host.timer);
    if (timer && timer->ticking()) {
        s.idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    } else {
        s.clock = [&k] {
            return std::uint64_t{static_cast<std::uint32_t>(k.tick_clock.load(std::memory_order_relaxed))} * 17'000;
        };
        s.idle = [&k] { k.host.timer->wait(); };
    }
    if (auto* d = dynamic_cast<Display*>(k.host.display)) {
        s.width = d->width;
        s.videoh = d->videoh;
    } else {
        if (k.physical.width != 0) s.width = k.physical.width;
        if (k.physical.height != 0) s.videoh = k.physical.height;
    }
    return s;
}

std::int32_t smk_play(Kernel& k, const SmkServices& s) {
    const Addr film = k.statics.film;
    const std::uint16_t mode = k.mem.get(film, Film::flmode);
    const std::int16_t x = k.mem.get(film, Film::flhx), y = k.mem.get(film, Film::flhy);
    const std::string name = film_name(k, film);
    FileService* fs = s.files;
    if (fs == nullptr) return -1;
    if (!found_here(*fs, name) && (!fs->cdpath() || !found_here(*fs, name))) {
        fs->hdpath();
        return -1;
    }

    if (!platform::SmackerPlayer::use_sound(s.sound)) s.alert("Directsound smk error");
    std::string why;
    const std::int32_t handle = fs->open_here(name);
    std::unique_ptr<platform::SmackerPlayer> player;
    if (handle > 0) player = platform::SmackerPlayer::open(std::make_unique<ServiceSource>(*fs, handle), why, s.clock);
    if (!player) {
        k.host.log->log("Open smk file error: " + name + ": " + why);
        s.alert("Open smk file error");
        fs->hdpath();
        return -1;
    }
    player->volume_pan(kSmkTracks, kSmkVolume, kSmkPan);
    // The sound card's wave line scales the movie's sound as it does the game's.
    player->sound_filter([&k](std::span<std::uint8_t> bytes) { snd_wave_line(k, bytes); });

    HostDisplay& display = *k.host.display;
    const auto right = static_cast<std::int16_t>(s.width - 1), bottom = static_cast<std::int16_t>(s.videoh - 1);
    if (mode & Film::FM_BLACK) {
        {
            PointerLock lock(k);
            const Addr px = display.lockphy();
            const std::uint32_t pitch = pitch_of(k, s);
            std::span<std::uint8_t> screen = physical_bytes(k, px, pitch * s.videoh);
            // The screen's lines only, not what pads them to the pitch.
            const std::size_t line = std::min<std::size_t>(std::size_t{s.width} * bytes_per_pixel(s), pitch);
            for (std::size_t at = 0; at < screen.size(); at += pitch)
                std::fill_n(screen.begin() + static_cast<std::ptrdiff_t>(at), std::min(line, screen.size() - at), 0);
            display.unlockphy();
        }
        display.show_drawn(0, 0, right, bottom);
    }

    const platform::Smacker& movie = player->movie();
    const std::int64_t w = movie.width();
    const std::int64_t h = std::int64_t{movie.height()} << (movie.doubled() || movie.interlaced() ? 1 : 0);
    const auto x1 = static_cast<std::int16_t>(std::max<std::int64_t>(x, 0));
    const auto y1 = static_cast<std::int16_t>(std::max<std::int64_t>(y, 0));
    const auto x2 = static_cast<std::int16_t>(std::min<std::int64_t>(x + w - 1, right));
    const auto y2 = static_cast<std::int16_t>(std::min<std::int64_t>(y + h - 1, bottom));
    const auto kind = s.index8                       ? platform::SmackerPixels::index8
                      : display.colour_bits() == 15 ? platform::SmackerPixels::rgb555
                                                    : platform::SmackerPixels::rgb565;
    const std::uint32_t last = player->frames() - 1;
    std::int32_t result = 0;
    std::optional<std::array<std::uint32_t, 256>> colours_shown;
    do {
        s.message();
        if (player->wait()) {
            s.idle();
            continue;
        }
        if ((mode & Film::FM_ESC) && abort_asked(k)) result = Film::RESULT_ABORTED;
        const std::uint32_t shown = player->frame_num();
        // An 8-bit display shows no frame in the colours of the one before.
        const bool blacked = s.palette && movie.next_has_palette();
        if (blacked) s.palette(nullptr);
        bool drawn;
        {
            // The timer's pointer redraw writes the same surface.
            PointerLock lock(k);
            const Addr px = display.lockphy();
            const std::uint32_t pitch = pitch_of(k, s);
            player->to_buffer(x, y, s.width, pitch, s.videoh, physical_bytes(k, px, pitch * s.videoh), kind);
            drawn = player->do_frame();
            display.unlockphy();
        }
        if (!drawn) {
            // A damaged frame ends the movie after the frames before it.
            k.host.log->log("smk file " + name + ": " + player->why());
            // The game plays on after the movie: not in a black palette.
            if (blacked && colours_shown) s.palette(&*colours_shown);
            if (result == 0) result = Film::RESULT_END;
            break;
        }
        if (s.palette && movie.palette_changed()) {
            colours_shown = movie.palette();
            s.palette(&*colours_shown);
        }
        if (x1 <= x2 && y1 <= y2) display.show_drawn(x1, y1, x2, y2);
        // The last frame is shown before the movie ends: the loop as first
        // written ended on reaching the last frame's number, before drawing it.
        if (shown >= last) result = Film::RESULT_END;
        else player->next_frame();
    } while (result == 0);
    // A movie played to its end lets its last sound play out; an aborted
    // one stops at once.
    if (result == Film::RESULT_END) {
        const platform::SmackerPlayer::Clock clock =
            s.clock ? s.clock : platform::SmackerPlayer::Clock(platform::SmackerPlayer::machine_clock);
        const std::uint64_t until = clock() + player->sound_ahead();
        while (clock() < until) {
            s.message();
            s.idle();
        }
    }
    player.reset();
    fs->hdpath();
    return result;
}

std::int32_t Wplaysmk(Kernel& k) { return smk_play(k, smk_services(k)); }

}  // namespace orvane::host
