// The real four-channel modules of two games' data, played as items through
// the music player and, as second opinions, by libxmp and libopenmpt, each
// sample at volume 64 and finetune 0 as the game gives them: row by row,
// the same rows in the same order, the same notes starting on them, at the
// same pitch (the game's steps are 1.4936 times the PAL rate) and loudness.
// Only events are compared: the players' resamplers differ.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <filesystem>
#include <map>

#include "sound/mix_state.h"
#include "sound/music.h"
#include "sound/voice.h"
#include "tests/sound/mod_file.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> modules() {
    std::vector<fs::path> found;
    for (const char* dir : {"/usr/share/games/tecnoballz/musics", "/usr/share/games/freedroid/sound"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".mod" && test::read_mod(e.path())) found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct RowNote {
    bool onset = false;
    std::uint32_t period = 0;  // at the onset
    std::uint32_t volume = 0;
    // The loudness is compared where both players set it from the sample
    // alone: a note with its instrument, no volume effect on its row, and
    // an instrument whose volume no earlier C changed (the game's C writes
    // it into the instrument by the number's low nibble, which the other
    // players do not).
    bool own_volume = false;
};
struct Row {
    int order = 0, row = 0;
    std::array<RowNote, 4> ch{};
};

constexpr std::size_t kRows = 512;

// The game's rows until the song comes back to its start or stops.
std::vector<Row> game_rows(const test::ModFile& mod) {
    auto g = test::play_mod(mod);
    Kernel& k = g->k();
    const MusicState& s = k.snd->music;
    std::vector<Row> rows;
    while (s.playing && rows.size() < kRows) {
        // What the voices were given before is taken as mixed, so that a
        // start on this row shows as state 1.
        for (int c = 0; c < 4; ++c) {
            const Addr v = snd_voice(k, kFirstMusicVoice + c);
            if (k.mem.load8_acquire(v) == Voice::STARTED) k.mem.store8_release(v, Voice::MIXED);
        }
        Row r{s.order, static_cast<int>((s.row - s.pattern) / 16)};
        mus_tick(k);
        if (s.tick != 0 || !s.playing) continue;
        if (!rows.empty() && r.order == 0 && r.row == 0) break;
        for (int c = 0; c < 4; ++c) {
            const Addr v = snd_voice(k, kFirstMusicVoice + c);
            RowNote& n = r.ch[static_cast<std::size_t>(c)];
            n.onset = k.mem.load8_acquire(v) == Voice::STARTED;
            const std::uint32_t step = k.mem.get(v, Voice::step_int) << 16 | k.mem.get(v, Voice::step_frac) >> 16;
            n.period = step != 0 ? 15'745'440u / step : 0;
            n.volume = k.mem.get(v, Voice::left);
        }
        rows.push_back(r);
    }
    return rows;
}

// libxmp's rows, every sample at volume 64 and finetune 0.
std::vector<Row> xmp_rows(const fs::path& p) {
    std::vector<Row> rows;
    xmp_context c = xmp_create_context();
    if (xmp_load_module(c, const_cast<char*>(p.c_str())) != 0) return rows;
    xmp_module_info mi;
    xmp_get_module_info(c, &mi);
    for (int i = 0; i < mi.mod->ins; ++i)
        for (int j = 0; j < mi.mod->xxi[i].nsm; ++j) {
            mi.mod->xxi[i].sub[j].vol = 64;
            mi.mod->xxi[i].sub[j].fin = 0;
        }
    xmp_start_player(c, 22050, XMP_FORMAT_MONO);
    xmp_set_player(c, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
    xmp_frame_info fi;
    std::array<bool, 16> set_by_c{};
    while (rows.size() < kRows && xmp_play_frame(c) == 0) {
        xmp_get_frame_info(c, &fi);
        if (fi.loop_count > 0) break;
        if (fi.frame != 0) continue;
        Row r{fi.pos, fi.row};
        for (int ch = 0; ch < 4; ++ch) {
            const xmp_channel_info& ci = fi.channel_info[ch];
            RowNote& n = r.ch[static_cast<std::size_t>(ch)];
            const xmp_event& e = ci.event;
            const bool porta = e.fxt == 0x03 || e.fxt == 0x05;
            const bool delay = e.fxt == 0x0E && (e.fxp >> 4) == 0xD;
            n.onset = e.note != 0 && !porta && !delay && ci.sample < mi.mod->smp && mi.mod->xxs[ci.sample].len > 0;
            n.period = ci.period / 4096;
            n.volume = ci.volume;
            const bool c_effect = e.fxt == 0x0C;
            n.own_volume = e.ins != 0 && !c_effect && !set_by_c[e.ins & 15];
            if (c_effect) set_by_c[e.ins & 15] = true;
        }
        rows.push_back(r);
    }
    xmp_end_player(c);
    xmp_release_module(c);
    xmp_free_context(c);
    return rows;
}

// libopenmpt's order and row sequence.
std::vector<std::pair<int, int>> openmpt_rows(const fs::path& p) {
    std::vector<std::pair<int, int>> rows;
    std::ifstream f(p, std::ios::binary);
    const test::Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    openmpt_module* m = openmpt_module_create_from_memory2(b.data(), b.size(), nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr);
    if (m == nullptr) return rows;
    openmpt_module_set_render_param(m, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    std::vector<std::int16_t> buf(2 * 32);
    std::pair<int, int> last{-1, -1};
    while (rows.size() < kRows) {
        if (openmpt_module_read_interleaved_stereo(m, 22050, 32, buf.data()) == 0) break;
        const std::pair<int, int> now{openmpt_module_get_current_order(m), openmpt_module_get_current_row(m)};
        if (now == last) continue;
        if (!rows.empty() && now == rows.front()) break;
        rows.push_back(now);
        last = now;
    }
    openmpt_module_destroy(m);
    return rows;
}

TEST(ModuleCompare, GamesModulesAgreeWithTwoPlayersRowByRow) {
    const auto paths = modules();
    if (paths.empty()) GTEST_SKIP() << "tecnoballz-data and freedroid-data are not installed";
    for (const fs::path& p : paths) {
        SCOPED_TRACE(p.filename().string());
        const auto mod = test::read_mod(p);
        const std::vector<Row> ours = game_rows(*mod), xmp = xmp_rows(p);
        const auto mpt = openmpt_rows(p);
        ASSERT_FALSE(ours.empty());
        // Where the two players part ways (one module's break to row 32 is
        // row 0 for one of them), the comparison ends.
        std::size_t n = std::min({ours.size(), xmp.size(), mpt.size()});
        for (std::size_t i = 0; i < n; ++i)
            if (xmp[i].order != mpt[i].first || xmp[i].row != mpt[i].second) n = i;
        std::size_t onsets = 0, pitch_ok = 0, volume_ok = 0;
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(ours[i].order, xmp[i].order) << "row " << i;
            ASSERT_EQ(ours[i].row, xmp[i].row) << "row " << i;
            ASSERT_EQ(ours[i].order, mpt[i].first) << "row " << i;
            ASSERT_EQ(ours[i].row, mpt[i].second) << "row " << i;
            for (std::size_t c = 0; c < 4; ++c) {
                const RowNote &a = ours[i].ch[c], &b = xmp[i].ch[c];
                EXPECT_EQ(a.onset, b.onset) << "row " << i << " channel " << c;
                if (!a.onset || !b.onset) continue;
                ++onsets;
                if (b.period != 0 && std::abs(static_cast<int>(a.period) - static_cast<int>(b.period)) * 100 <= static_cast<int>(b.period)) ++pitch_ok;
                if (!b.own_volume || a.volume == b.volume) ++volume_ok;
            }
        }
        EXPECT_GT(onsets, 0u);
        EXPECT_EQ(pitch_ok, onsets) << "onset pitch";
        EXPECT_EQ(volume_ok, onsets) << "onset loudness";
    }
}

}  // namespace
}  // namespace orvane
