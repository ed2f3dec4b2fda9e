/*
 * Draws small hand-built models through the real frame calls and compares what ends up in the face
 * pool and the room lists with results worked out separately from the same model data. A test
 * fills a model definition, turns it into shape bytes, copies them into emulated memory, adds an
 * object that uses them, sets the camera sphere and runs a frame. The pool and the room state are
 * then read back, so the sphere has to be set before the frame and the checks have to come after
 * it. The search tests skip the drawing and call the room functions directly on the loaded bytes.
 * Objects stay in the ring from one frame to the next, which is why loops over cases hide each
 * object when its case is done.
 */
#include "engine/rooms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "core/error.h"
#include "engine/matrix.h"
#include "kernel/kernel.h"
#include "tests/engine/scene3d.h"

namespace orvane {
namespace {

namespace SF = ShapeFace;
namespace FR = FaceRecord;
namespace RR = RoomRecord;
using test::GridDef;
using test::PortalDef;
using test::RoomDef;
using test::RoomModelDef;
using test::ShapeDef;
using test::ShapeFaceDef;
using test::ShapeVertexDef;

// A quad facing -y (toward a camera at the origin) at depth y, x and z
// from lo to hi, appended with its own four vertices.
std::uint16_t add_quad(ShapeDef& s, std::int16_t x1, std::int16_t x2, std::int16_t y, std::int16_t z1, std::int16_t z2,
                       std::uint32_t flags = SF::F_QUAD, std::uint8_t material = 0) {
    // Face indices count from the vertices already present, so quads can be appended to a shape in
    // any number without disturbing earlier ones.
    const auto base = static_cast<std::uint16_t>(s.vertices.size());
    s.vertices.push_back({x1, y, z2});
    s.vertices.push_back({x2, y, z2});
    s.vertices.push_back({x2, y, z1});
    s.vertices.push_back({x1, y, z1});
    ShapeFaceDef f;
    f.index = {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2),
               static_cast<std::uint16_t>(base + 3)};
    // The normal has length 127 and points to -y, so the side with the smaller y is the front.
    // Portal sides and distances in the tests below build on this.
    f.ny = -127;
    f.flags = flags;
    f.material = material;
    s.faces.push_back(f);
    // The returned index is what rooms and portals use to name the face. It stays valid as long as
    // no face before it is removed.
    return static_cast<std::uint16_t>(s.faces.size() - 1);
}

// Fixture that loads shapes, runs frames and reads the results back. It holds no data of its own;
// everything lives in the scene of the base class.
class RoomsTest : public test::Scene3D {
protected:
    Addr load_bytes(const test::ShapeBytes& b) {
        const Addr a = block(static_cast<std::uint32_t>(b.size()));
        m().write(a, b);
        return a;
    }
    // The faces filed in this frame, as face indices of a shape.
    std::multiset<std::uint32_t> filed_faces(Addr shape) {
        // A multiset keeps repeats, so a face filed twice in one frame shows up as two entries
        // instead of vanishing.
        std::multiset<std::uint32_t> out;
        // The shape stores its face table as an offset from its own start, while the pool records
        // hold absolute face addresses, so the table's address is needed for the comparison.
        const Addr faces = shape + static_cast<Addr>(m().get(shape, ShapeItem::faces));
        const std::uint32_t face_count = m().get(shape, ShapeItem::face_count_first);
        for (std::uint32_t i = 0; i < st().filed; ++i) {
            const Addr f = m().get(pool() + i * FR::kSize, FR::face);
            // Faces of other shapes in the same frame fall outside this table and are skipped. For
            // the rest the distance from the table's start gives the index: an address 3 * kSize
            // past it is face 3.
            if (f >= faces && f < faces + face_count * SF::kSize) out.insert((f - faces) / SF::kSize);
        }
        return out;
    }
    // The sphere is given in world coordinates, not in those of a model. The radius is unsigned
    // and may use the full 16 bits, as the far model case does with 65535.
    void camera_sphere(std::int16_t x, std::int16_t y, std::int16_t z, std::uint16_t r) {
        m().set(screen, Screen::sphere_x, x);
        m().set(screen, Screen::sphere_y, y);
        m().set(screen, Screen::sphere_z, z);
        m().set(screen, Screen::sphere_radius, r);
    }
    // Every object in the ring is drawn, in ring order, including those left over from earlier
    // cases unless they carry FRAME_HIDDEN.
    void frame() {
        g3_begin_frame(k(), screen);
        for (const Addr o : ring()) g3_draw_scene_object(k(), o, screen);
    }
    // Holds the lists of the last frame. Only the entries below the matching count belong to it.
    RoomState& rs() { return fs().rooms; }
    // The room model at the origin, a camera sphere around it and a frame
    // drawn; `at` gets the rooms' offsets.
    Addr play_rooms(const ShapeDef& s, const RoomModelDef& rm, std::vector<std::uint32_t>& at) {
        const Addr shape = load_bytes(test::build_room_shape(s, rm, &at));
        add_shape(shape, 0, 0, 0, 30000);
        camera_sphere(0, 0, 0, 30000);
        frame();
        return shape;
    }
};

// --- grid models ---

// 256 quads of side 10 in rows of 32 at model depth 0, z from -160 to -81;
// cells of 32 units, a face listed in every cell its box touches, edges
// included, so that faces on a cell border are listed twice.
struct GridLevel {
    ShapeDef shape = test::quad_grid_shape(256, 10);
    GridDef grid;
    GridLevel() {
        // The box is inclusive and made of whole cells: x from -160 to 159 is 320 units or 10
        // cells, y is 32 units or 1 cell, z from -160 to -65 is 96 units or 3 cells.
        grid.min = {-160, -16, -160};
        grid.max = {159, 15, -65};
        grid.shift = {5, 5, 5};
        grid.count = {10, 1, 3};
        grid.cells.resize(30);
        for (std::uint16_t i = 0; i < shape.faces.size(); ++i) {
            const ShapeVertexDef& a = shape.vertices[shape.faces[i].index[3]];  // lowest x and z
            // Adding 160 moves the grid's corner to 0, and the shift by 5 divides by the cell
            // size. A face from x -10 to 0 gives 150 >> 5 = 4 and 160 >> 5 = 5, so it goes into
            // columns 4 and 5 although it only touches the second.
            const int x1 = (a.x + 160) >> 5, x2 = (a.x + 10 + 160) >> 5;
            const int z1 = (a.z + 160) >> 5, z2 = (a.z + 10 + 160) >> 5;
            // The upper limits keep border faces inside the table: a right edge at x 160 gives
            // column 10, one past the last. Cells are stored row by row, x running fastest, hence
            // z * 10 + x.
            for (int z = z1; z <= std::min(z2, 2); ++z)
                for (int x = x1; x <= std::min(x2, 9); ++x) grid.cells[z * 10 + x].push_back(i);
        }
        // An entry that names no face, put before the real ones: a reader that stopped at it would
        // lose the whole cell, and one that used it would look far past the 256 faces.
        grid.cells[4].insert(grid.cells[4].begin(), 0xFFFF);
    }
};

// Compares the grid walk with a plain test of all 30 cells for 300 random spheres. Faces shared by
// neighbouring cells make the check for duplicates meaningful.
TEST_F(RoomsTest, AGridModelHandsOverOnceEachTheFacesOfTheCellsTheSphereMeets) {
    GridLevel lv;
    const Addr shape = load_bytes(test::build_grid_shape(lv.shape, lv.grid));
    add_shape(shape, 0, 1000, 0, 30000);
    // A fixed seed repeats the same spheres in each run with the same standard library, so a
    // failing round can be found again.
    std::mt19937 rng(45);
    std::uniform_int_distribution<int> pos(-260, 260), rad(0, 120);
    for (int round = 0; round < 300; ++round) {
        // The ranges reach past the grid on each axis, so some spheres miss it, some touch its
        // edge and some cover many cells. The y offset is divided by 8 because the grid is only 32
        // units high.
        const int cx = pos(rng), cy = pos(rng) / 8, cz = pos(rng) - 100, r = rad(rng);
        SCOPED_TRACE(testing::Message() << cx << "," << cy << "," << cz << " r " << r);
        // The model stands at y 1000, so the sphere is moved there too, while the expected set
        // below is computed with cy in model coordinates.
        camera_sphere(static_cast<std::int16_t>(cx), static_cast<std::int16_t>(cy + 1000),
                      static_cast<std::int16_t>(cz), static_cast<std::uint16_t>(r));
        frame();
        // Every cell tested against the sphere's box.
        std::set<std::uint32_t> want;
        const int c[3] = {cx, cy, cz};
        for (std::uint32_t z = 0; z < 3; ++z)
            for (std::uint32_t y = 0; y < 1; ++y)
                for (std::uint32_t x = 0; x < 10; ++x) {
                    const std::uint32_t at[3] = {x, y, z};
                    bool meets = true;
                    for (int i = 0; i < 3; ++i) {
                        // Inclusive bounds of one cell on one axis. For x = 4 this is -160 + 128 =
                        // -32 up to -1.
                        const int lo = lv.grid.min[i] + (static_cast<int>(at[i]) << 5), hi = lo + 31;
                        // Two closed ranges overlap when each starts no later than the other ends,
                        // so a sphere that just touches a cell counts. The sphere is taken as a
                        // box: a cell near a corner of that box counts even if the round sphere
                        // misses it.
                        meets = meets && lo <= c[i] + r && hi >= c[i] - r && c[i] - r <= lv.grid.max[i] &&
                                c[i] + r >= lv.grid.min[i];
                    }
                    if (!meets) continue;
                    for (const std::uint16_t f : lv.grid.cells[z * 10 + x])
                        if (f != 0xFFFF) want.insert(f);
                }
        const std::multiset<std::uint32_t> got = filed_faces(shape);
        // Turning the result into a set compares only which faces were filed; the size check after
        // it then catches repeats.
        EXPECT_EQ(std::set<std::uint32_t>(got.begin(), got.end()), want);
        EXPECT_EQ(got.size(), want.size());  // none twice
    }
}

// Each case damages a sound grid in one way and looks at one small sphere, so the expected faces
// come from one cell or from none.
TEST_F(RoomsTest, BrokenGridsDrawWhatTheyCanAndNeverReadPastTheirData) {
    enum Want { CELL_4, CELL_0, NONE, FOUR_AND_FIVE };
    struct Case {
        const char* what;
        // Damage comes at two stages: edit changes the definition before the bytes are built,
        // patch changes the finished bytes in memory, for values the builder would otherwise fill
        // in itself.
        void (*edit)(GridLevel&);
        void (*patch)(Memory&, Addr shape);
        Want want;  // with the sphere over cell (4, 0, 0) alone
    } cases[] = {
        {"sound", [](GridLevel&) {}, [](Memory&, Addr) {}, CELL_4},
        {"no cell along z", [](GridLevel& g) { g.grid.count[2] = 0; }, [](Memory&, Addr) {}, NONE},
        {"shifts of 32 and more: one cell covers all", [](GridLevel& g) { g.grid.shift = {32, 40, 255}; },
         [](Memory&, Addr) {}, CELL_0},
        {"faces past the count", [](GridLevel& g) { g.grid.cells[4] = {4, 300, 65534, 5}; }, [](Memory&, Addr) {},
         FOUR_AND_FIVE},
        {"a cell list outside memory", [](GridLevel&) {},
         [](Memory& m, Addr s) {
             // The shape's index data field leads to the grid data, again as an offset from the
             // shape's start.
             const Addr grid = s + static_cast<Addr>(m.get(s, ShapeItem::index_data));
             // Overwrites the entry for cell 4, four bytes per cell, with an offset far outside
             // memory. The sphere meets this cell alone, so nothing may be drawn.
             m.put32(grid + 4 * 4, 0x7FFFFFF0u);
         },
         NONE},
        {"a cell array past memory", [](GridLevel& g) { g.grid.count = {0x10000, 0x10000, 1}; },
         [](Memory&, Addr) {}, NONE},
        {"counts whose product passes 32 bits", [](GridLevel& g) { g.grid.count = {0x10000, 0x10000, 0x10000}; },
         [](Memory&, Addr) {}, NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh level for each case, as edit changes it in place.
        GridLevel lv;
        c.edit(lv);
        const Addr shape = load_bytes(test::build_grid_shape(lv.shape, lv.grid));
        c.patch(m(), shape);
        const Addr o = add_shape(shape, 0, 1000, 0, 30000);
        // Cell (4, 0, 0): x from -32 to -1, z from -160 to -129.
        camera_sphere(-16, 1000, -150, 4);
        frame();
        std::set<std::uint32_t> want;
        // The expected list is read after edit has run, so it follows the changed definition. With
        // shifts of 32 and more each position falls into cell 0, whose list is then expected in
        // place of cell 4's.
        if (c.want == CELL_4 || c.want == CELL_0)
            for (const std::uint16_t f : lv.grid.cells[c.want == CELL_4 ? 4 : 0])
                if (f != 0xFFFF) want.insert(f);
        // Entries 300 and 65534 lie past the 256 faces and are dropped, but the valid 5 behind
        // them must still be drawn.
        if (c.want == FOUR_AND_FIVE) want = {4, 5};
        const std::multiset<std::uint32_t> got = filed_faces(shape);
        EXPECT_EQ(std::set<std::uint32_t>(got.begin(), got.end()), want);
        m().set(o, Obj::attributes, FRAME_HIDDEN);
    }
}

TEST_F(RoomsTest, ASphereOutsideTheGridDrawsNothing) {
    GridLevel lv;
    const Addr shape = load_bytes(test::build_grid_shape(lv.shape, lv.grid));
    add_shape(shape, 0, 1000, 0, 30000);
    // Each sphere misses on one axis only. The first reaches x -200 + 39 = -161, one short of
    // -160; the second starts at z -64, one past -65; the third starts at y 1020, which is 20 in
    // the model and above its top of 15.
    const std::int16_t spheres[][4] = {{-200, 1000, -100, 39}, {0, 1000, 0, 64}, {0, 1100, -100, 80}};
    for (const auto& s : spheres) {
        camera_sphere(s[0], s[1], s[2], static_cast<std::uint16_t>(s[3]));
        frame();
        EXPECT_EQ(st().filed, 0u) << s[0] << "," << s[1] << "," << s[2];
    }
}

// --- room models ---

// Three rooms along the depth axis: A from -500 to 500, B to 1500, C to
// 2500, each 1,000 wide and high; a wall face in each (at depths 400, 1400,
// 2400), portals between them at depths 500 and 1500.
struct Level {
    // The walls are added first, so wall[i] equals i, and the portals become faces 3 and 4.
    ShapeDef shape;
    RoomModelDef rooms;
    std::uint16_t wall[3]{}, p1 = 0, p2 = 0;
    Level() {
        // The shape definition already holds one material, so this push makes index 1 valid. Quads
        // use material 0 by default and the portals start open; setting a portal's material to 1
        // closes it.
        shape.materials.push_back({});
        shape.materials[1].flags = ShapeMaterial::MF_CLOSED_PORTAL;
        for (int i = 0; i < 3; ++i)
            wall[i] = add_quad(shape, -50, 50, static_cast<std::int16_t>(400 + 1000 * i), -50, 50);
        p1 = add_quad(shape, -200, 200, 500, -200, 200, SF::F_QUAD | SF::F_PORTAL);
        p2 = add_quad(shape, -200, 200, 1500, -200, 200, SF::F_QUAD | SF::F_PORTAL);
        for (int i = 0; i < 3; ++i) {
            RoomDef r;
            r.first_face = wall[i];
            r.face_count = 1;
            // Neighbouring rooms share a boundary plane: A ends at depth 500, where B begins and
            // where their portal lies.
            r.min = {-500, -500 + 1000 * i, -500};
            r.max = {500, 500 + 1000 * i, 500};
            rooms.rooms.push_back(r);
        }
        // A portal entry is the face, the side of it on which this room lies, and the room behind
        // it. Both rooms of a pair use the same face with opposite signs: A is at smaller y, in
        // front of the face's normal, and has 1, while B has -1.
        rooms.rooms[0].portals = {{p1, 1, 1}};
        rooms.rooms[1].portals = {{p1, -1, 0}, {p2, 1, 2}};
        rooms.rooms[2].portals = {{p2, -1, 1}};
    }
};

// Runs one frame per case and checks the order of the walk, the walls drawn, the rooms met behind
// closed portals and the room recorded for the camera.
TEST_F(RoomsTest, TheRoomHoldingTheCameraAndTheRoomsSeenThroughItsPortalsAreDrawn) {
    struct Case {
        const char* what;
        void (*edit)(Level&);
        std::int32_t model_y;  // the model's place: the camera is at -model_y in it
        // Rooms in the order the walk enters them, the camera's room first; the order is compared,
        // not just the members.
        std::vector<int> walked;
        std::set<int> walls;  // drawn
        std::vector<int> closed;
    } cases[] = {
        {"from A", [](Level&) {}, 0, {0, 1, 2}, {0, 1, 2}, {}},
        {"from B, A behind", [](Level&) {}, -1000, {1, 2}, {1, 2}, {}},
        {"a closed portal", [](Level& l) { l.shape.faces[l.p2].material = 1; }, 0, {0, 1}, {0, 1}, {2}},
        {"a portal face met before is not entered",
         [](Level& l) {
             // The same face now leads from A to C as well, and B loses its own way to C. The face
             // was used up by the step to B, so C stays unseen.
             l.rooms.rooms[0].portals.push_back({l.p1, 1, 2});
             l.rooms.rooms[1].portals.pop_back();
         },
         0,
         {0, 1},
         {0, 1},
         {}},
        {"a portal back to the start room",
         [](Level& l) {
             // A new face leads from B back to A. The face has not been met, yet the start room
             // must not be walked again, and C must still be reached.
             const std::uint16_t p3 = add_quad(l.shape, -200, 200, 1500, -200, 200, SF::F_QUAD | SF::F_PORTAL);
             l.rooms.rooms[1].portals.push_back({p3, 1, 0});
         },
         0,
         {0, 1, 2},
         {0, 1, 2},
         {}},
        {"a room grid with no face still walks its portals",
         [](Level& l) {
             // The cell lists B's wall, but with a face count of 0 nothing in B is drawn. The
             // portals do not depend on that count.
             RoomDef& b = l.rooms.rooms[1];
             b.flags = RR::R_FACE_GRID;
             b.face_count = 0;
             b.grid = {1, 1, 1};
             b.grid_cells = {{l.wall[1], 1}};
         },
         0,
         {0, 1, 2},
         {0, 2},
         {}},
        {"a room grid", [](Level& l) {
             RoomDef& b = l.rooms.rooms[1];
             b.flags = RR::R_FACE_GRID;
             b.grid = {1, 1, 1};
             b.grid_cells = {{l.wall[1], 1}};
         },
         0, {0, 1, 2}, {0, 1, 2}, {}},
        {"ranges past the faces", [](Level& l) {
             // Both the first face and the count are beyond the table, so B contributes no wall.
             // The extra portal of C names a missing face and must be passed over.
             l.rooms.rooms[1].first_face = 0xFFFF;
             l.rooms.rooms[1].face_count = 0xFFFF;
             l.rooms.rooms[2].portals.push_back({0xFFFE, 1, 0});
         },
         0, {0, 1, 2}, {0, 2}, {}},
        {"camera in no room", [](Level&) {}, 10000, {}, {}, {}},
        {"camera out of the portal's reach", [](Level&) {}, 0, {0}, {0}, {}},
        // A far model's widest sphere reaches 65,535 x 4 units; its centre,
        // the camera, 262,144 units before the portal: a quarter of that,
        // squared, is 2^32, which 32 bits would take for 0, within reach.
        {"a reach square past 32 bits",
         [](Level& l) {
             l.shape.model_flags |= ShapeItem::M_FAR;
             // Stretches A so that it still holds the camera at depth -261644. Without this the
             // search would find no room and the reach test would not run.
             l.rooms.rooms[0].min[1] = -300000;
         },
         262144 - 500, {0}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Level lv;
        c.edit(lv);
        std::vector<std::uint32_t> at;
        const Addr shape = load_bytes(test::build_room_shape(lv.shape, lv.rooms, &at));
        const Addr o = add_shape(shape, 0, c.model_y, 0, 30000);
        // A tag of its own: the last case's camera room is no hint.
        const std::uint32_t tag = static_cast<std::uint32_t>(&c - cases + 1) << 24;
        // The top byte of the room word is a tag and the rest a room offset. The offset is left 0
        // here, so the search starts without a hint.
        m().set(o, Obj::room_state, tag);
        const std::string what = c.what;
        // The radius is picked by how the case's name begins, so renaming one of these two cases
        // changes what it tests. With radius 100 the sphere falls short of the portal 500 units
        // away.
        camera_sphere(0, 0, 0, what.starts_with("camera out") ? 100 : what.starts_with("a reach") ? 65535 : 30000);
        frame();
        std::vector<Addr> walked(rs().visited.begin(), rs().visited.begin() + rs().visited_count);
        std::vector<Addr> want_walked, want_closed;
        for (const int i : c.walked) want_walked.push_back(shape + at[i]);
        for (const int i : c.closed) want_closed.push_back(shape + at[i]);
        EXPECT_EQ(walked, want_walked);
        EXPECT_EQ(std::vector<Addr>(rs().closed.begin(), rs().closed.begin() + rs().closed_count), want_closed);
        std::set<int> walls;
        // Every filed face of the shape is taken in, portals too, so the comparison also shows
        // that portal faces themselves are not filed.
        for (const std::uint32_t f : filed_faces(shape)) walls.insert(static_cast<int>(f));
        std::set<int> want_walls;
        for (const int i : c.walls) want_walls.insert(lv.wall[i]);
        EXPECT_EQ(walls, want_walls);
        EXPECT_EQ(fs().room_models, c.walked.empty() ? 0u : 1u);
        if (!c.walked.empty()) {
            // The camera's room is recorded as the object's tag joined with the room's offset, the
            // same form the room word uses.
            EXPECT_EQ(rs().camera_room, tag | at[c.walked[0]]);
        }
        m().set(o, Obj::attributes, FRAME_HIDDEN);
    }
}

TEST_F(RoomsTest, ThePortalWindowNarrowsUnlessAPortalCornerIsBehindTheNearPlane) {
    // A small portal at depth 500; a wall in B well to its side, yet on
    // the screen.
    struct Case {
        std::int32_t near;
        // Seen from the camera, the portal spans 20 / 500 = 0.04 to each side while the wall
        // starts at 800 / 1000 = 0.8, so a narrowed window excludes it. With the near plane at 600
        // the portal at 500 lies behind it and the window is not narrowed.
        bool side_wall_drawn;
    } cases[] = {{100, false}, {600, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.near);
        Level lv;
        // The small quad is appended, copied over the old portal and then removed from the end, so
        // p1 keeps its number. The right side is evaluated first, so a table that grows inside
        // add_quad cannot leave the left reference dangling.
        lv.shape.faces[lv.p1] = lv.shape.faces[add_quad(lv.shape, -20, 20, 500, -20, 20, SF::F_QUAD | SF::F_PORTAL)];
        lv.shape.faces.pop_back();
        const std::uint16_t side = add_quad(lv.shape, 800, 900, 1000, -50, 50);
        lv.rooms.rooms[1].first_face = side;
        lv.rooms.rooms[1].face_count = 1;
        const Addr shape = load_bytes(test::build_room_shape(lv.shape, lv.rooms));
        const Addr o = add_shape(shape, 0, 0, 0, 30000);
        m().set(screen, Screen::near, c.near);
        camera_sphere(0, 0, 0, 30000);
        frame();
        EXPECT_EQ(filed_faces(shape).count(side), c.side_wall_drawn ? 1u : 0u);
        // All three rooms are walked in both cases, so the missing wall is due to the window and
        // not to a room left out.
        EXPECT_EQ(rs().visited_count, 3u);
        // Outside the walk the window is the clip rectangle again.
        EXPECT_EQ(st().win_x1, 0);
        EXPECT_EQ(st().win_x2, 639 * 16);
        m().set(o, Obj::attributes, FRAME_HIDDEN);
    }
}

// The table has 64 slots. One model too many must raise a single error and write over the last
// slot, not past it.
TEST_F(RoomsTest, The65thRoomModelTakesTheLastSlot) {
    Level lv;
    const Addr shape = load_bytes(test::build_room_shape(lv.shape, lv.rooms));
    std::vector<Addr> objs;
    for (int i = 0; i < 65; ++i) objs.push_back(add_shape(shape, 0, 0, 0, 30000));
    // Tags run from 1 to 65 and tell the models apart, although all of them share one shape and
    // one place.
    for (std::size_t i = 0; i < objs.size(); ++i)
        m().set(objs[i], Obj::room_state, static_cast<std::uint32_t>(i + 1) << 24);
    camera_sphere(0, 0, 0, 30000);
    frame();
    EXPECT_EQ(fs().room_models, 64u);
    EXPECT_EQ(rs().models[62].obj, objs[62]);
    // Slot 63 first held the 64th object and was then taken by the 65th, while slot 62 is
    // untouched.
    EXPECT_EQ(rs().models[63].obj, objs[64]);
    // Each of the 65 models is still walked through its 3 rooms: 65 * 3 = 195, with the replaced
    // one counted.
    EXPECT_EQ(rs().visited_count, 195u);
    EXPECT_EQ(t.host.errors_, std::vector<KernelError>{KernelError::TooManyRooms});
}

// n portal faces on one quad of side 400 at depth 500, facing the camera.
ShapeDef portal_faces(int n) {
    // All the faces share the same four vertices, so even 60,000 of them need no vertex index
    // above 3.
    ShapeDef s;
    s.vertices = {{-200, 500, 200}, {200, 500, 200}, {200, 500, -200}, {-200, 500, -200}};
    ShapeFaceDef f;
    f.index = {0, 1, 2, 3};
    f.ny = -127;
    f.flags = SF::F_QUAD | SF::F_PORTAL;
    s.faces.assign(static_cast<std::size_t>(n), f);
    return s;
}

// n rooms, each the same box around the camera.
RoomModelDef boxes(std::size_t n) {
    // Since all boxes are equal and hold the camera, the first room in the list is the one found
    // as the start.
    RoomModelDef rm;
    rm.rooms.resize(n);
    for (RoomDef& r : rm.rooms) {
        r.min = {-500, -500, -500};
        r.max = {500, 500, 500};
    }
    return rm;
}

TEST_F(RoomsTest, The513thWalkTakesTheLastSlot) {
    // A sees B through 255 portal faces, B sees C through 255 and C sees D
    // through 2: 1 + 255 + 255 + 2 walks.
    const ShapeDef s = portal_faces(512);
    RoomModelDef rm = boxes(4);
    std::uint16_t face = 0;
    // Each portal gets a face of its own, because a face met once is not entered again. That is
    // what allows the same room to be walked many times.
    for (int i = 0; i < 255; ++i) rm.rooms[0].portals.push_back({face++, 1, 1});
    for (int i = 0; i < 255; ++i) rm.rooms[1].portals.push_back({face++, 1, 2});
    for (int i = 0; i < 2; ++i) rm.rooms[2].portals.push_back({face++, 1, 3});
    std::vector<std::uint32_t> at;
    const Addr shape = play_rooms(s, rm, at);
    EXPECT_EQ(rs().walks, 513u);
    EXPECT_EQ(rs().visited_count, 512u);
    // A, B, C, D, D, the other 254 C, the other 254 B.
    EXPECT_EQ(rs().visited[2], shape + at[2]);
    EXPECT_EQ(rs().visited[4], shape + at[3]);
    EXPECT_EQ(rs().visited[5], shape + at[2]);
    // The walk goes depth first. The first B uses up all the faces to C, so the other 254 entries
    // of B lead nowhere; they start at 5 + 254 = 259, and the last of them would be entry 512 but
    // lands in slot 511.
    EXPECT_EQ(rs().visited[259], shape + at[1]);
    EXPECT_EQ(rs().visited[511], shape + at[1]);
    EXPECT_EQ(t.host.errors_, std::vector<KernelError>{KernelError::TooManyRooms});
}

TEST_F(RoomsTest, The513thClosedRoomTakesTheLastSlot) {
    // A and B each have 254 closed portals into D and one open portal on
    // (A to B, B to C); C has 5 closed portals, the last into A: 513
    // closed rooms met, each through its own portal face.
    ShapeDef s = portal_faces(515);
    s.materials.push_back({});
    s.materials[1].flags = ShapeMaterial::MF_CLOSED_PORTAL;
    RoomModelDef rm = boxes(4);
    std::uint16_t face = 0;
    // Closes the next unused face and gives it to the room as a portal, so each call yields one
    // more closed room to be met.
    const auto closed = [&](RoomDef& r, int target) {
        s.faces[face].material = 1;
        r.portals.push_back({face++, 1, target});
    };
    for (int room = 0; room < 2; ++room) {
        for (int i = 0; i < 254; ++i) closed(rm.rooms[static_cast<std::size_t>(room)], 3);
        rm.rooms[static_cast<std::size_t>(room)].portals.push_back({face++, 1, room + 1});
    }
    for (int i = 0; i < 4; ++i) closed(rm.rooms[2], 3);
    // The count is 2 * 254 + 4 = 512 with C's first four, so this one is the 513th. It leads to A
    // instead of D so that the overwritten slot can be recognised.
    closed(rm.rooms[2], 0);
    std::vector<std::uint32_t> at;
    const Addr shape = play_rooms(s, rm, at);
    EXPECT_EQ(rs().visited_count, 3u);
    EXPECT_EQ(rs().closed_count, 512u);
    EXPECT_EQ(rs().closed[510], shape + at[3]);
    EXPECT_EQ(rs().closed[511], shape + at[0]);
}

TEST_F(RoomsTest, ACraftedWalkDeepAsTheFaceMarksStopsAtItsBound) {
    // A line of rooms, each with its own portal face to the next: a walk as
    // deep as the data would go through 60,000 portals.
    constexpr int kRooms = 60000;
    const ShapeDef s = portal_faces(kRooms);
    RoomModelDef rm;
    for (int i = 0; i < kRooms; ++i) {
        RoomDef r;
        r.min = {-500, -500, -500};
        r.max = {500, 500, 500};
        // The last room has no way on. Indices stay below 60,000 and so fit the 16 bits of a
        // portal's face number.
        if (i + 1 < kRooms) r.portals = {{static_cast<std::uint16_t>(i), 1, i + 1}};
        rm.rooms.push_back(r);
    }
    const Addr shape = load_bytes(test::build_room_shape(s, rm));
    add_shape(shape, 0, 0, 0, 30000);
    camera_sphere(0, 0, 0, 30000);
    frame();
    // With one portal per room the number of walks equals the depth reached: the start room plus
    // kMaxDepth steps.
    EXPECT_EQ(rs().walks, RoomState::kMaxDepth + 1);
}

// --- the search ---

TEST_F(RoomsTest, TheRoomSearchWithHints) {
    Level lv;
    std::vector<std::uint32_t> at;
    const Addr shape = load_bytes(test::build_room_shape(lv.shape, lv.rooms, &at));
    // The same with an outer room last: it holds what lies before A's portal
    // and outside A.
    RoomDef outer;
    outer.flags = RR::R_OUTER;
    outer.portals = {{lv.p1, 1, 0}};
    lv.rooms.rooms.push_back(outer);
    // The offsets are filled in anew here and then serve both shapes, which requires A, B and C to
    // lie at the same offsets in each. The outer room must therefore stay behind them.
    const Addr with_outer = load_bytes(test::build_room_shape(lv.shape, lv.rooms, &at));
    struct Case {
        const char* what;
        bool outer;
        MtxPoint p;
        std::int32_t mode;
        std::int32_t hint;  // a room, -1 none, -2 an offset inside a record
        int want;           // a room, -1 none
        // Distance to the nearest portal plane, with the normal's length 127 over 128 left in. At
        // depth 1400 in B the portals are 900 and 100 away, and 100 * 127 >> 7 gives 99.
        std::int32_t distance;
    } cases[] = {
        {"in A", false, {0, 0, 0}, -1, -1, 0, (500 * 127) >> 7},
        {"in B, near its far portal", false, {0, 1400, 0}, 0, -1, 1, (100 * 127) >> 7},
        {"box edges included", false, {500, 1400, -500}, 0, -1, 1, (100 * 127) >> 7},
        {"right hint", false, {0, 2000, 0}, 0, 2, 2, (500 * 127) >> 7},
        {"stale hint, found elsewhere", false, {0, 2000, 0}, 0, 0, 2, (500 * 127) >> 7},
        {"stale hint, found nowhere: the hint", false, {0, 9000, 9000}, 0, 0, 0, 0},
        {"no hint, found nowhere", false, {0, 9000, 9000}, 0, -1, -1, 0},
        {"a wrong hint counts as none", false, {0, 9000, 9000}, 0, -2, -1, 0},
        {"the outer room, for the camera", true, {0, -900, 0}, -1, -1, 3, 0},
        {"an outer room ends an objects' search", true, {0, -900, 0}, 0, -1, -1, 0},
        {"the outer room passes over what A holds", true, {0, 0, 0}, -1, -1, 0, (500 * 127) >> 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Addr sh = c.outer ? with_outer : shape;
        // A hint of 0 means none. An offset 4 bytes into B's record lies within the shape but
        // names no room, so it must be treated like no hint.
        const std::uint32_t hint = c.hint == -1 ? 0 : c.hint == -2 ? at[1] + 4 : at[static_cast<std::size_t>(c.hint)];
        const RoomHit hit = room_find(m(), sh, c.p, c.mode, hint);
        if (c.want < 0) {
            EXPECT_EQ(hit.room, 0u);
            continue;
        }
        EXPECT_EQ(hit.room, sh + at[static_cast<std::size_t>(c.want)]);
        EXPECT_EQ(hit.offset, at[static_cast<std::size_t>(c.want)]);
        EXPECT_EQ(hit.distance, c.distance);
    }
    // A room without portals to anywhere: inside, with a negative distance.
    Level bare;
    bare.rooms.rooms.resize(1);
    bare.rooms.rooms[0].portals = {{bare.p1, 1, -1}};
    const Addr lone = load_bytes(test::build_room_shape(bare.shape, bare.rooms, &at));
    std::int32_t d = 0;
    // The point is far outside the room's box, so the box is not what makes this true. The
    // distance starts at 0, so a negative value shows that the call has set it.
    EXPECT_TRUE(room_contains_point(m(), lone, lone + at[0], {0, 9000, 0}, +1, d));
    EXPECT_LT(d, 0);
}

// Room records form a chain through their next fields, and damage to it must end the search
// without a hit instead of looping or reading elsewhere.
TEST_F(RoomsTest, ChainsThatLoopOrLeaveMemoryEndTheSearch) {
    struct Case {
        const char* what;
        bool loop, past_memory, first_bad;
        bool c_found;
    } cases[] = {
        {"sound", false, false, false, true},
        {"B back to A", true, false, false, false},
        {"B past memory", false, true, false, false},
        {"the first room past memory", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Level lv;
        std::vector<std::uint32_t> at;
        const Addr shape = load_bytes(test::build_room_shape(lv.shape, lv.rooms, &at));
        const Addr b = shape + at[1];
        // The link counts from the record that holds it, so minus the gap between A and B points
        // back to A. C is then cut off and the chain has no end.
        if (c.loop) m().set(b, RR::next, -static_cast<std::int32_t>(at[1] - at[0]));
        if (c.past_memory) m().set(b, RR::next, 0x7FFF0000);
        if (c.first_bad) m().set(shape, ShapeItem::index_data, 0x7FFFFFF0);
        EXPECT_EQ(room_find(m(), shape, {0, 2000, 0}, 0, 0).room != 0, c.c_found);
        // A point in no room forces the search along the entire chain, so this also shows that it
        // comes to an end in the looped case.
        EXPECT_EQ(room_find(m(), shape, {0, 9000, 0}, -1, 0).room, 0u);
    }
}

// --- ordinary objects among the rooms ---

TEST_F(RoomsTest, ObjectsStandingInRoomsTheCameraCannotSeeAreHidden) {
    Level lv;
    lv.shape.faces[lv.p2].material = 1;  // C lies behind a closed portal
    std::vector<std::uint32_t> at;
    const Addr level_shape = load_bytes(test::build_room_shape(lv.shape, lv.rooms, &at));
    // The level is added before the objects, so in each frame its rooms are walked before they are
    // drawn.
    const Addr level = add_shape(level_shape, 0, 0, 0, 30000);
    m().set(level, Obj::room_state, 0x05000000u);
    const Addr thing = load(test::facing_square());
    struct Case {
        const char* what;
        std::int32_t y;
        std::uint16_t radius;  // of the object's model sphere
        // The closed portal to C is at depth 1500. At 2200 an object is 700 away and a radius of
        // 10 leaves it hidden; at 1600 it is 100 away and a radius of 130 reaches through the
        // plane, so it is drawn.
        bool drawn;
        int room;  // the room word's room, -1 none
    } cases[] = {
        {"in A", 300, 10, true, 0},
        {"in B", 1200, 10, true, 1},
        {"in C, far from its portal", 2200, 10, false, 2},
        {"in C, reaching its portal plane", 1600, 130, true, 2},
        {"in no room", 9000, 10, false, -1},
    };
    camera_sphere(0, 0, 0, 30000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The shape is shared by all the cases, so its radius is set again before each object is
        // added.
        m().set(thing, ShapeItem::radius, c.radius);
        const Addr o = add_shape(thing, 0, c.y, 0, 30000);
        frame();
        EXPECT_EQ(filed_faces(thing).size(), c.drawn ? 1u : 0u);
        // The room is recorded even when the object is hidden, as in C. An object in no room gets
        // a word of 0, without the level's tag.
        EXPECT_EQ(m().get(o, Obj::room_state), c.room < 0 ? 0u : 0x05000000u | at[static_cast<std::size_t>(c.room)]);
        EXPECT_EQ((m().get(o, Obj::state) & MTX_NO_ROOM) != 0, !c.drawn);
        // A hint from another model's tag, and one that names no room.
        m().set(o, Obj::room_state, 0x09000000u | at[1]);
        frame();
        EXPECT_EQ(filed_faces(thing).size(), c.drawn ? 1u : 0u);
        // The tag is right this time, but the offset points into the middle of B's record. The
        // outcome has to be the same as without a hint.
        m().set(o, Obj::room_state, 0x05000000u | (at[1] + 8));
        frame();
        EXPECT_EQ(filed_faces(thing).size(), c.drawn ? 1u : 0u);
        // Otherwise this object would add its own square to the count of the next case, which uses
        // the same shape.
        m().set(o, Obj::attributes, FRAME_HIDDEN);
    }
}

}  // namespace
}  // namespace orvane
