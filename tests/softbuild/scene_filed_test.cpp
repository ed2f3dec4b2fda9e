// The 3-D sample played with the software build's records: every polygon
// the flush hands the back end's draw, frame by frame, against the table
// checked in beside this test (data/scene_filed.txt). A line is one
// polygon: its bucket, its sort depth, billboard or face, its render flags
// and each corner's x and y in 28.4 and its shade. The sample's floor
// reaches behind the camera, so each frame shows its pieces cut at the
// near plane, and its two trees are billboards.
// ORVANE_UPDATE_SAMPLES=1 writes the table anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "engine/bucket_walk.h"
#include "engine/face_record.h"
#include "engine/faces_state.h"
#include "engine/shape_item.h"
#include "tests/support/test_host.h"
#include "tests/support/variant_copy.h"

namespace orvane {
namespace {

struct Filed {
    std::ostringstream table;
    bool (*draw)(Kernel&, const G3Frame&, const G3Polygon&) = nullptr;
};
Filed* g_filed = nullptr;

std::int64_t bucket_of(const Kernel& k, Addr rec) {
    std::int64_t found = -1;
    g3_walk_buckets(*k.g3, true, [&](std::uint32_t b) {
        g3_walk_bucket(k.mem, *k.g3, b, [&](Addr r) {
            if (r == rec) found = b;
            return found < 0;
        });
        return found < 0;
    });
    return found;
}

bool record_polygon(Kernel& k, const G3Frame& f, const G3Polygon& p) {
    const Memory& m = k.mem;
    const Addr r = p.record;
    const int corners = (m.get(r, FaceRecord::facflag) & ShapeFace::F_QUAD) ? 4 : 3;
    std::ostringstream& t = g_filed->table;
    t << bucket_of(k, r) << ' ' << static_cast<std::int16_t>(m.get(r, FaceRecord::depth)) << ' '
      << (m.get(r, FaceRecord::face) == 0 ? "billboard" : "face") << " mode " << int{m.get(r, FaceRecord::facdmode)};
    for (int c = 0; c < corners; ++c) {
        const Addr v = r + FaceRecord::corner(c);
        t << " | " << m.get(v, ScreenVertex::x) << ' ' << m.get(v, ScreenVertex::y) << ' '
          << int{m.get(v, ScreenVertex::red)};
    }
    t << '\n';
    return g_filed->draw(k, f, p);
}

TEST(SceneFiled, EachFramesPolygonsAreTheTable) {
    Filed filed;
    g_filed = &filed;
    {
        test::TestKernel t;
        test::VariantCopy copy(*t.k.variant);
        filed.draw = copy.backend3d.draw;
        ASSERT_NE(filed.draw, nullptr);
        copy.backend3d.draw = &record_polygon;
        t.k.variant = &copy.variant;
        t.host.files.set_game_dir(ORVANE_SCENE_SAMPLE);
        filed.table << "frame 1\n";
        t.run(1, 1, 640);
        int frames = 1;
        for (; frames < 200; ++frames) {
            filed.table << "frame " << frames + 1 << '\n';
            if (!t.step()) break;
        }
        EXPECT_EQ(frames, 40);
    }
    g_filed = nullptr;
    const std::string got = filed.table.str();
    if (const char* u = std::getenv("ORVANE_UPDATE_SAMPLES"); u != nullptr && std::string(u) == "1") {
        std::ofstream(ORVANE_SCENE_FILED) << got;
    }
    std::ifstream in(ORVANE_SCENE_FILED);
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(want.empty()) << ORVANE_SCENE_FILED << " is missing";
    // Line by line, so that a difference names its frame.
    std::istringstream a(got), b(want);
    std::string la, lb, frame;
    for (int line = 1; std::getline(b, lb); ++line) {
        if (lb.starts_with("frame ")) frame = lb;
        ASSERT_TRUE(std::getline(a, la)) << "the sample filed fewer polygons, at " << frame;
        ASSERT_EQ(la, lb) << "line " << line << ", " << frame;
    }
    EXPECT_FALSE(std::getline(a, la)) << "the sample filed more polygons: " << la;
}

}  // namespace
}  // namespace orvane
