// The Obj record: 96 bytes, stored raw in entities' variables and so in
// game-state files; these offsets are part of that format. Beside it the
// put parameters that one put fills and the next may inherit.
#pragma once

#include <memory>

#include "core/memory.h"

namespace orvane::Obj {

inline constexpr std::int32_t kSize = 96;
// The count byte holds 255 records at most: a fuller array would wrap it and
// lose records that stay linked in their rings.
inline constexpr std::uint32_t kMaxRecords = 255;

inline constexpr Field<Addr> list_prev{0};
inline constexpr Field<Addr> list_next{4};
inline constexpr Field<Addr> parent{8};
inline constexpr Field<std::int32_t> x{12}, y{16}, z{20};
inline constexpr Field<std::int16_t> ax{24}, ay{26}, az{28};
inline constexpr Field<std::uint16_t> scale{30};
inline constexpr Field<std::uint8_t> kind{32};
inline constexpr Field<std::uint8_t> state{33};
inline constexpr Field<std::uint8_t> draw_flags{34};
inline constexpr Field<std::uint8_t> attributes{35};
inline constexpr Field<std::int16_t> report{36};
inline constexpr Field<std::uint16_t> klass{38};
inline constexpr Field<std::uint16_t> owner{40};
inline constexpr Field<std::uint16_t> scene{42};
inline constexpr Field<std::uint16_t> transform_slot{44};
inline constexpr Field<std::uint8_t> script_byte_a{46}, script_byte_c{47}, script_byte_b{48};
inline constexpr Field<std::uint8_t> translucency{50};
inline constexpr Field<std::uint8_t> count{51};
inline constexpr Field<Addr> ring_prev{52};
inline constexpr Field<Addr> ring_next{56};
inline constexpr Field<Addr> item{60};
// Kind-specific pointers that the arena fixes when it moves the memory they
// point into: a shape's, volume's or pivot's current key pose, and an
// animation slot's frame pointer.
inline constexpr Field<Addr> key_pose{88};
inline constexpr Field<Addr> anim_frame{80};

// Shapes (0x30); volumes (0x33, 0x13) share the sphere and the key pose.
inline constexpr Field<std::uint16_t> radius{64};
inline constexpr Field<std::int16_t> centre_x{66}, centre_y{68}, centre_z{70};
inline constexpr Field<std::uint32_t> room_state{72};
inline constexpr Field<std::int16_t> base_x{76}, base_y{78}, base_z{80};
inline constexpr Field<std::int16_t> base_ax{82}, base_ay{84}, base_az{86};
inline constexpr Field<std::int32_t> shadow{92};

// The animation slot (0x3A): frames in 8.8, whole frame x 256 + fraction.
inline constexpr Field<std::int32_t> anim_frame_no{64}, anim_speed{68}, anim_target{72}, anim_end{76};
inline constexpr Field<std::uint16_t> anim_step{84};
inline constexpr Field<std::uint8_t> anim_reset{87};
inline constexpr std::int32_t kNotStarted = -1;

// Images, sprites, blanks (0x32, 0x34, 0x39, 0x7F) and, for the rectangle,
// depth and group, texts (0x38).
inline constexpr Field<std::int16_t> image_w0{64}, image_w1{66}, image_w2{68}, image_w3{70};
inline constexpr Field<std::uint16_t> screen_w{72}, screen_h{74};
inline constexpr Field<std::int16_t> rect_x1{76}, rect_y1{78}, rect_x2{80}, rect_y2{82};
inline constexpr Field<std::int16_t> depth{84};
inline constexpr Field<std::uint16_t> group{86};
inline constexpr Field<std::uint8_t> fill_colour{88};
inline constexpr Field<std::uint8_t> priority{89};
inline constexpr Field<std::uint16_t> billboard_flags{90};
inline constexpr Field<std::uint8_t> billboard_colour{92};
inline constexpr Field<std::uint8_t> font{89};
inline constexpr Field<std::uint8_t> text_layout{90};

// Lights (0x10): the reach and centre lie where a shape keeps its sphere.
inline constexpr Field<std::uint16_t> reach{64};
inline constexpr Field<std::int16_t> intensity{76};
inline constexpr Field<std::int16_t> red{78}, green{80}, blue{82};
inline constexpr Field<std::int8_t> dir_x{84}, dir_y{85}, dir_z{86};
inline constexpr Field<std::uint8_t> cone{87};
inline constexpr Field<std::uint16_t> falloff{88};
inline constexpr Field<std::uint8_t> light_flags{90};
inline constexpr Field<std::int8_t> bias{91};

// Boxes (0x35): the low corner's offset from the position and the size.
inline constexpr Field<std::int32_t> box_x{72}, box_y{76}, box_z{80};
inline constexpr Field<std::int32_t> box_sx{84}, box_sy{88}, box_sz{92};

// kind values (ObjType)
inline constexpr std::uint8_t K_EMPTY = 0x00, K_LIGHT = 0x10, K_INERT = 0x13, K_SOUND = 0x20, K_SHAPE = 0x30,
                              K_IMAGE = 0x32, K_VOLUME = 0x33, K_SPRITE = 0x34, K_BOX = 0x35, K_TEXT = 0x38,
                              K_BLANK = 0x39, K_ANIM = 0x3A, K_IMAGE_PTR = 0x7F;
// state bits
inline constexpr std::uint8_t S_CHANGED = 0x01, S_NEW = 0x80;
// draw flag: the item pointer awaits a rebase after a program reload
inline constexpr std::uint8_t DF_RELOAD = 0x40;
// attribute: mirrored
inline constexpr std::uint8_t A_MIRROR = 0x01;
// light flag: directional
inline constexpr std::uint8_t L_DIRECTIONAL = 0x01;
// transform slot bits: the cached object-to-world matrix and its inverse
inline constexpr std::uint16_t T_CACHED = 0x03;

static_assert(field_fits(item, 0, kSize) && field_fits(key_pose, 0, kSize) && field_fits(anim_frame, 0, kSize));
static_assert(field_fits(shadow, 0, kSize) && field_fits(box_sz, 0, kSize) && field_fits(billboard_colour, 0, kSize));

}  // namespace orvane::Obj

namespace orvane {

struct Kernel;

struct PutState;  // kernel/obj_state.h
std::unique_ptr<PutState> obj_new_put_state();

// An object operand: the record, the element (-1 the whole array, else the
// byte offset of one record from ptr) and the array's end.
struct ObjOperand {
    static constexpr Addr kAll = 0xFFFFFFFF;  // the none form: every object of the entity
    Addr ptr = 0;                             // 0: no object
    std::int32_t elem = -1;
    Addr end = 0;
    Addr ctx = 0;         // the entity whose variables hold it
    bool single = false;  // self, him or a main-entity object: its array's room is not known
    bool found() const { return ptr != 0 && ptr != kAll; }
};

ObjOperand obj_getobj(Kernel& k);
void obj_put_core(Kernel& k);
// The put parameters as a put of the array o starts from: no item, at the
// origin, no angles, scale 256, no modifiers, the entity's own attributes.
void obj_begin_put(Kernel& k, const ObjOperand& o);
void obj_build_next(Kernel& k);
void obj_init_by_type(Kernel& k, Addr rec);
// A light record from a light item: kind, intensity 256, the item's colour
// scaled by its intensity word, its bias, direction and cone.
void obj_init_light(Kernel& k, Addr rec, Addr item);
// Walks form records from first (none past end) for at most budget of them;
// returns the record after the separator that stopped it, 0 after an end
// record or when the budget or the records ran out.
Addr obj_place_tree(Kernel& k, Addr first, std::uint32_t budget, Addr end);
void obj_free(Kernel& k, Addr rec);
// Links rec into the running entity's selected Scene right after its head
// sentinel, when one is selected.
void obj_join_scene_front(Kernel& k, Addr rec);
// Unlinks an array of the entity at ctx, sets its count to 0 and releases
// the records that were in use.
void obj_delete_array(Kernel& k, Addr ctx, Addr array);
// After a turn: every record of the entity's arrays changed when its own
// Obj asks for it; whole_slot drops its transform slot altogether.
void obj_mark_all_changed(Kernel& k, Addr ctx, bool whole_slot);

}  // namespace orvane
