// Screens: the Screen record, the display list, the dirty-rectangle list,
// the frame end and the video mode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/memory.h"
#include "kernel/rect.h"

// The Screen record: 420 bytes in the main entity's variables, stored raw in
// game-state files, so these offsets are part of that format. The first 96
// bytes are the camera, laid out as an Obj so that the transforms take it as
// one.
namespace orvane::Screen {

inline constexpr std::int32_t kSize = 420;

inline constexpr Field<std::int32_t> cam_x{12}, cam_y{16}, cam_z{20};
inline constexpr Field<std::int16_t> cam_ax{24}, cam_ay{26}, cam_az{28};
inline constexpr Field<std::uint16_t> cam_scale{30};
inline constexpr Field<std::uint16_t> transform_slot{44};
inline constexpr Field<std::uint16_t> sphere_radius{64};
inline constexpr Field<std::int16_t> sphere_x{66}, sphere_y{68}, sphere_z{70};
inline constexpr Field<std::int32_t> sphere_zero{72};
inline constexpr Field<std::int16_t> proj_h{76}, proj_mid{78}, proj_v{80};
inline constexpr Field<std::int16_t> view_a{82}, view_b{84}, view_c{86};
inline constexpr Field<std::uint8_t> flags{104};
inline constexpr Field<std::uint8_t> options{105};
inline constexpr Field<std::uint8_t> type{106};
inline constexpr Field<std::uint8_t> set_up{107};
inline constexpr Field<std::uint16_t> next{108};
inline constexpr Field<Addr> scene{110};
inline constexpr Field<std::int16_t> centre_x{114}, centre_y{116};
inline constexpr Field<std::int16_t> clip_x1{118}, clip_y1{120}, clip_x2{122}, clip_y2{124};
inline constexpr Field<std::int16_t> width{126}, height{128};
inline constexpr Field<Addr> target{130};
inline constexpr Field<std::int16_t> target_x1{134}, target_y1{136}, target_x2{138}, target_y2{140};
inline constexpr Field<std::uint16_t> follow_handle{142};
inline constexpr Field<std::uint8_t> follow_flags{144};
inline constexpr Field<std::int32_t> follow_x{146}, follow_y{150}, follow_z{154};
inline constexpr Field<std::int16_t> follow_ax{158}, follow_ay{160}, follow_az{162};
inline constexpr Field<std::uint16_t> table_flags{164};
inline constexpr Field<std::uint16_t> shade_levels{166};
inline constexpr Field<std::int16_t> shade_param{168};
inline constexpr Field<std::int16_t> fog_red{170}, fog_green{172}, fog_blue{174};
inline constexpr Field<std::int16_t> fog_depth{176};
inline constexpr Field<std::int16_t> fog_param{178};
inline constexpr Field<std::int32_t> fog_distance{180};
inline constexpr Field<std::int32_t> fog_step{184};
inline constexpr Field<std::int32_t> fog_zero{188};
inline constexpr Field<std::uint16_t> level_copy{192};
inline constexpr Field<std::int16_t> fog_ramp{194};
inline constexpr Field<Addr> palette_slot{196};
inline constexpr Field<Addr> tables{200};
inline constexpr Field<std::int16_t> blend_a{204}, blend_b{206};
inline constexpr Field<std::int32_t> table_size{208};
inline constexpr Field<std::int32_t> renderer_table_size{212};
inline constexpr Field<Addr> work_buffer{216};
inline constexpr Field<std::int32_t> work_size{220};
inline constexpr Field<std::uint16_t> link_handle{224}, link_offset{226};
inline constexpr std::int32_t kViewBounds = 242;  // six signed 32-bit
inline constexpr Field<std::int16_t> view_d{290}, view_e{292};
inline constexpr std::int32_t kColourScale = 296;  // four unsigned 16-bit
inline constexpr Field<std::uint16_t> backdrop_flags{306};
inline constexpr Field<Addr> backdrop_slot{308};
inline constexpr Field<std::int32_t> backdrop_value{312};
inline constexpr Field<std::int16_t> backdrop_width{316};
inline constexpr Field<std::uint16_t> backdrop_item{318};
inline constexpr Field<std::uint16_t> backdrop_owner{320};
inline constexpr Field<std::int32_t> reserved_a{334};
inline constexpr std::int32_t kReservedB = 338, kReservedBSize = 5;
inline constexpr Field<std::uint8_t> background_index{343};
inline constexpr Field<std::uint16_t> render_flags{344};
inline constexpr Field<std::int32_t> near{350}, far{354};
inline constexpr std::int32_t kDistances = 358;  // nine signed 32-bit
inline constexpr Field<std::int32_t> fog_start{394};
inline constexpr Field<std::int32_t> sound_falloff{398};
inline constexpr Field<std::uint16_t> view_angle{402};
inline constexpr Field<std::uint8_t> bg_red{404}, bg_green{405}, bg_blue{406};
inline constexpr Field<std::uint8_t> bg_zero{407};
inline constexpr Field<std::int32_t> listener_x{408}, listener_y{412}, listener_z{416};

// flags
inline constexpr std::uint8_t F_HIDDEN = 0x40, F_MOVED = 0x80;
// options
inline constexpr std::uint8_t O_CACHE = 0x10, O_NO_CLEAR = 0x40;
// colour-table flags
inline constexpr std::uint16_t T_HALF_FOG = 0x01, T_BUILT = 0x80, T_NO_TABLES = 0x200, T_DOUBLE = 0x800,
                               T_FOG_OFF = 0x2000;
// render flags: drawn while hidden
inline constexpr std::uint16_t R_DRAW_HIDDEN = 0x04;
// types
inline constexpr std::uint8_t TYPE_FLAT = 0, TYPE_SOUND = 5, TYPE_3D = 6;

static_assert(field_fits(listener_z, 0, kSize) && kDistances + 9 * 4 == fog_start.off);
static_assert(kViewBounds + 6 * 4 <= view_d.off && kColourScale + 8 <= backdrop_flags.off);

}  // namespace orvane::Screen

namespace orvane {

struct Kernel;

struct ScreenState;  // kernel/screen_state.h
std::unique_ptr<ScreenState> scr_new_state();

// The Screen at offset `off` of the main entity's variables, or 0 when
// none lies there whole.
Addr scr_at(Kernel& k, std::uint16_t off);
// The running entity's current Screen, or 0.
Addr scr_current(Kernel& k);
// The colour-table block record a screen names, when the arena gave it out
// for one; 0 for anything else the word holds.
Addr scr_tables_record(Kernel& k, Addr screen);
// The display list: append (after unlinking, so that it is listed once) and
// remove. Walks stop after as many screens as the variables can hold.
void scr_list_append(Kernel& k, std::uint16_t off);
void scr_list_remove(Kernel& k, std::uint16_t off);
// The screens of the display list in order: a list that leaves the
// variables or comes back to a screen ends there.
std::vector<Addr> scr_display_list(Kernel& k);
// Clips r to the clip window and widens it to 16-pixel columns, and
// publishes it as the draw rectangle; false (r untouched) when nothing is
// left.
bool scr_clip_align_rect(Kernel& k, ScrRect& r);
// A screen whose clip rectangle holds no pixel is not drawn.
bool scr_has_area(Kernel& k, Addr screen);
void scr_sync_colour_scale(Kernel& k, Addr screen);
void scr_sync_viewport(Kernel& k, Addr screen);
void scr_sync_backdrop(Kernel& k, Addr screen);
void scr_compute_fog(Kernel& k, Addr screen);
void scr_texture_hook(Kernel& k, Addr screen);
// The bodies of opcodes 4f, ef and escape 0d, shared with the software
// build's twins, which have no renderer to tell: false leaves out the fog
// palette or the viewport, and 4f takes the build's texture hook.
void scr_hide(Kernel& k, void (*texture_hook)(Kernel& k, Addr screen));
void scr_colour_tables(Kernel& k, bool fog_palette);
void scr_projection(Kernel& k, bool viewport);

// The colour-table builders, the 3-D work buffer and the derived view
// values; the collision tests' box pick.
void scr_build_blend_table(Kernel& k, Addr screen, Addr block, Addr rgb);
void scr_build_shade_table(Kernel& k, Addr screen, Addr rows, Addr rgb);
void scr_view_buffer_alloc(Kernel& k, Addr screen);
void scr_compute_view_angle(Kernel& k, Addr screen);
void scr_view_bounds_update(Kernel& k, Addr screen);
std::uint32_t col_box_pick(Kernel& k, Addr probe, Addr scene);

// The display pass: the frame's end, after the entity walk. Each screen of
// the display list is brought up to date (a 2-D screen's changed objects are
// placed and their rectangles gathered in FENLIST, a 3-D screen's objects go
// through the pipeline), the frame period is waited for, and the gathered
// rectangles are redrawn and presented.
void scr_display_frame(Kernel& k);
void scr_draw_screen(Kernel& k, Addr screen);
void scr_draw_3d_screen(Kernel& k, Addr screen);
// The same with the build's step for a 3-D screen without a backdrop,
// between the frame's begin and its objects (null: none, the back end's
// frame start clears it).
using ScrBackgroundStep = void (*)(Kernel& k, Addr screen);
void scr_draw_screen_as(Kernel& k, Addr screen, ScrBackgroundStep background);
void scr_draw_3d_screen_as(Kernel& k, Addr screen, ScrBackgroundStep background);
// The display pass's steps, which both builds' passes run in their order:
// the duel's synchronisation sent (in mode 1), every screen of the display
// list that is shown drawn (with the build's screen drawing); the frame period waited for; FENLIST redrawn and
// presented, the build's step (or null) coming between the two, whether
// or not the list holds anything; the transform mode, the frame count, the
// meter, the debug keys, the narrow modes' flip and the duel's agreed rate
// and seed taken (in mode 1).
void scr_frame_draw_screens(Kernel& k, void (*draw)(Kernel& k, Addr screen));
void scr_frame_wait(Kernel& k);
void scr_frame_present(Kernel& k, void (*before_present)(Kernel& k));
void scr_frame_end(Kernel& k);
void scr_flush_3d_screen(Kernel& k, Addr screen);
void scr_follow_entity(Kernel& k, Addr screen);
void scr_mark_scene_changed(Kernel& k, Addr screen);
// An object's screen rectangle, size and depth; a text's from its measure.
void scr_object_rect(Kernel& k, Addr obj, Addr screen);
void scr_measure_text_object(Kernel& k, Addr obj, std::int16_t x, std::int16_t y);
// Moves the object to its depth place in its scene ring: far to near.
void scr_resort_object(Kernel& k, Addr obj, Addr screen);

// FENLIST. An object's rectangle is added clipped and aligned: into a record
// that holds it already (nothing changes), into its group's record, into the
// record whose union with it costs no more area than the two kept apart, or
// appended. The target of a store is a record's index, or the count of
// records in use for a new one.
void scr_dirty_init(Kernel& k);
void scr_dirty_add_object(Kernel& k, Addr obj, Addr screen);
void scr_dirty_store(Kernel& k, std::uint32_t target, ScrRect r, std::int16_t group);
std::uint32_t scr_dirty_find_group(Kernel& k, std::int16_t group);
// The redraw of every record, then, when frames are not flipped, their
// copies to the display.
void scr_dirty_redraw(Kernel& k);
void scr_dirty_present(Kernel& k);
void scr_redraw_rect(Kernel& k);
void scr_dirty_copy(Kernel& k);
// Mode 0 320x200, 1 640x480, 2 320x240.
void scr_set_video_mode(Kernel& k, std::uint32_t mode);
// Adds a released 2-D object's last rectangle to the dirty list of every
// visible screen that shows its scene.
void scr_dirty_erase_object(Kernel& k, Addr obj);

}  // namespace orvane
