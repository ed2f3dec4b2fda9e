// The opcode map: the main table, one routine per byte, and the escape
// table reached through main 01. Codes without an operation run vm_op_nop and
// read no operand; codes whose operation is not in this build run
// vm_op_not_built, which reports them once and consumes nothing.
// Written by tools/optables.py.
#include "kernel/vm.h"

namespace orvane {

void con_op_set_ink(Kernel& k);
void con_op_set_paper(Kernel& k);
void ent_op_accept_messages(Kernel& k);
void ent_op_after_handler_off(Kernel& k);
void ent_op_after_handler_on(Kernel& k);
void ent_op_before_handler_off(Kernel& k);
void ent_op_before_handler_on(Kernel& k);
void ent_op_die(Kernel& k);
void ent_op_flush_messages(Kernel& k);
void ent_op_freeze(Kernel& k);
void ent_op_kill(Kernel& k);
void ent_op_kill_no_erase(Kernel& k);
void ent_op_live(Kernel& k);
void ent_op_live_variant(Kernel& k);
void ent_op_message_handler_off(Kernel& k);
void ent_op_message_handler_on(Kernel& k);
void ent_op_refuse_messages(Kernel& k);
void ent_op_return_and_yield(Kernel& k);
void ent_op_send_messages(Kernel& k);
void ent_op_sensitive_off(Kernel& k);
void ent_op_sensitive_on(Kernel& k);
void ent_op_set_period(Kernel& k);
void ent_op_sleep(Kernel& k);
void ent_op_sleep_self(Kernel& k);
void ent_op_unfreeze(Kernel& k);
void ent_op_wake(Kernel& k);
void ent_op_yield(Kernel& k);
void key_op_hide_pointer(Kernel& k);
void key_op_move_pointer(Kernel& k);
void key_op_pointer_shape(Kernel& k);
void key_op_read_pointer(Kernel& k);
void key_op_show_pointer(Kernel& k);
void pal_op_set_base(Kernel& k);
void res_op_discard_image(Kernel& k);
void res_op_load(Kernel& k);
void res_op_load_picture(Kernel& k);
void res_op_load_text(Kernel& k);
void res_op_unload(Kernel& k);
void scr_op_set_params6(Kernel& k);
void scr_op_set_params8(Kernel& k);
void var_op_array_alias(Kernel& k);
void var_op_array_alloc(Kernel& k);
void var_op_array_free(Kernel& k);
void var_op_array_header(Kernel& k);
void var_op_copy_bytes(Kernel& k);
void vm_op_add(Kernel& k);
void vm_op_bind_proc(Kernel& k);
void vm_op_call_far(Kernel& k);
void vm_op_call_rel16(Kernel& k);
void vm_op_call_rel24(Kernel& k);
void vm_op_call_rel8(Kernel& k);
void vm_op_checkpoint_call_rel16(Kernel& k);
void vm_op_checkpoint_call_rel24(Kernel& k);
void vm_op_checkpoint_call_rel8(Kernel& k);
void vm_op_escape(Kernel& k);
void vm_op_jump_far(Kernel& k);
void vm_op_jump_if_different_rel16(Kernel& k);
void vm_op_jump_if_different_rel24(Kernel& k);
void vm_op_jump_if_different_rel8(Kernel& k);
void vm_op_jump_if_equal_rel16(Kernel& k);
void vm_op_jump_if_equal_rel24(Kernel& k);
void vm_op_jump_if_equal_rel8(Kernel& k);
void vm_op_jump_if_false_rel16(Kernel& k);
void vm_op_jump_if_false_rel24(Kernel& k);
void vm_op_jump_if_false_rel8(Kernel& k);
void vm_op_jump_if_true_rel16(Kernel& k);
void vm_op_jump_if_true_rel24(Kernel& k);
void vm_op_jump_if_true_rel8(Kernel& k);
void vm_op_jump_rel16(Kernel& k);
void vm_op_jump_rel24(Kernel& k);
void vm_op_jump_rel8(Kernel& k);
void vm_op_let(Kernel& k);
void vm_op_loop_rel16(Kernel& k);
void vm_op_loop_rel24(Kernel& k);
void vm_op_loop_rel8(Kernel& k);
void vm_op_message_pass_mode(Kernel& k);
void vm_op_return(Kernel& k);
void vm_op_set_checkpoint(Kernel& k);
void vm_op_set_frame_period(Kernel& k);
void vm_op_skip_2_ints_79(Kernel& k);
void vm_op_skip_2_ints_7a(Kernel& k);
void vm_op_skip_2_ints_7b(Kernel& k);
void vm_op_skip_2_ints_7c(Kernel& k);
void vm_op_skip_2_ints_7e(Kernel& k);
void vm_op_skip_2_ints_7f(Kernel& k);
void vm_op_skip_2_ints_82(Kernel& k);
void vm_op_skip_2_ints_d8(Kernel& k);
void vm_op_skip_4_ints_6c(Kernel& k);
void vm_op_skip_4_ints_6d(Kernel& k);
void vm_op_skip_5_ints_6b(Kernel& k);
void vm_op_skip_int_34(Kernel& k);
void vm_op_skip_int_d9(Kernel& k);
void vm_op_skip_string_da(Kernel& k);
void vm_op_store_unread_80(Kernel& k);
void vm_op_subtract(Kernel& k);
void vm_op_switch_keys(Kernel& k);
void vm_op_switch_table(Kernel& k);
void vm_op_test(Kernel& k);

const std::array<OpEntry, 256> kMainOps = {{
    /* 00 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 01 */ {vm_op_escape, "vm_op_escape"},                     // Byte-code dispatch and flow control
    /* 02 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 03 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 04 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 05 */ {vm_op_call_rel8, "vm_op_call_rel8"},               // Byte-code dispatch and flow control
    /* 06 */ {vm_op_call_rel16, "vm_op_call_rel16"},             // Byte-code dispatch and flow control
    /* 07 */ {vm_op_call_rel24, "vm_op_call_rel24"},             // Byte-code dispatch and flow control
    /* 08 */ {vm_op_jump_rel8, "vm_op_jump_rel8"},               // Byte-code dispatch and flow control
    /* 09 */ {vm_op_jump_rel16, "vm_op_jump_rel16"},             // Byte-code dispatch and flow control
    /* 0A */ {vm_op_jump_rel24, "vm_op_jump_rel24"},             // Byte-code dispatch and flow control
    /* 0B */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 0C */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 0D */ {vm_op_call_far, "vm_op_call_far"},                 // Byte-code dispatch and flow control
    /* 0E */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 0F */ {vm_op_jump_far, "vm_op_jump_far"},                 // Byte-code dispatch and flow control
    /* 10 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 11 */ {vm_op_return, "vm_op_return"},                     // Byte-code dispatch and flow control
    /* 12 */ {vm_op_jump_if_false_rel8, "vm_op_jump_if_false_rel8"},// Byte-code dispatch and flow control
    /* 13 */ {vm_op_jump_if_false_rel16, "vm_op_jump_if_false_rel16"},// Byte-code dispatch and flow control
    /* 14 */ {vm_op_jump_if_false_rel24, "vm_op_jump_if_false_rel24"},// Byte-code dispatch and flow control
    /* 15 */ {vm_op_jump_if_true_rel8, "vm_op_jump_if_true_rel8"},// Byte-code dispatch and flow control
    /* 16 */ {vm_op_jump_if_true_rel16, "vm_op_jump_if_true_rel16"},// Byte-code dispatch and flow control
    /* 17 */ {vm_op_jump_if_true_rel24, "vm_op_jump_if_true_rel24"},// Byte-code dispatch and flow control
    /* 18 */ {vm_op_jump_if_equal_rel8, "vm_op_jump_if_equal_rel8"},// Byte-code dispatch and flow control
    /* 19 */ {vm_op_jump_if_equal_rel16, "vm_op_jump_if_equal_rel16"},// Byte-code dispatch and flow control
    /* 1A */ {vm_op_jump_if_equal_rel24, "vm_op_jump_if_equal_rel24"},// Byte-code dispatch and flow control
    /* 1B */ {vm_op_jump_if_different_rel8, "vm_op_jump_if_different_rel8"},// Byte-code dispatch and flow control
    /* 1C */ {vm_op_jump_if_different_rel16, "vm_op_jump_if_different_rel16"},// Byte-code dispatch and flow control
    /* 1D */ {vm_op_jump_if_different_rel24, "vm_op_jump_if_different_rel24"},// Byte-code dispatch and flow control
    /* 1E */ {vm_op_let, "vm_op_let"},                           // Byte-code dispatch and flow control
    /* 1F */ {vm_op_test, "vm_op_test"},                         // Byte-code dispatch and flow control
    /* 20 */ {vm_op_add, "vm_op_add"},                           // Byte-code dispatch and flow control
    /* 21 */ {vm_op_subtract, "vm_op_subtract"},                 // Byte-code dispatch and flow control
    /* 22 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 23 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 24 */ {vm_op_not_built, "con_op_print_number"},           // Text output, fonts and the console
    /* 25 */ {vm_op_not_built, "con_op_print_literal"},          // Text output, fonts and the console
    /* 26 */ {vm_op_not_built, "con_op_print_string"},           // Text output, fonts and the console
    /* 27 */ {vm_op_not_built, "con_op_locate"},                 // Text output, fonts and the console
    /* 28 */ {vm_op_not_built, "con_op_set_column"},             // Text output, fonts and the console
    /* 29 */ {var_op_array_header, "var_op_array_header"},       // Messages and script control
    /* 2A */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 2B */ {vm_op_loop_rel8, "vm_op_loop_rel8"},               // Byte-code dispatch and flow control
    /* 2C */ {vm_op_loop_rel16, "vm_op_loop_rel16"},             // Byte-code dispatch and flow control
    /* 2D */ {vm_op_loop_rel24, "vm_op_loop_rel24"},             // Byte-code dispatch and flow control
    /* 2E */ {vm_op_switch_keys, "vm_op_switch_keys"},           // Messages and script control
    /* 2F */ {vm_op_switch_table, "vm_op_switch_table"},         // Messages and script control
    /* 30 */ {vm_op_checkpoint_call_rel8, "vm_op_checkpoint_call_rel8"},// Byte-code dispatch and flow control
    /* 31 */ {vm_op_checkpoint_call_rel16, "vm_op_checkpoint_call_rel16"},// Byte-code dispatch and flow control
    /* 32 */ {vm_op_checkpoint_call_rel24, "vm_op_checkpoint_call_rel24"},// Byte-code dispatch and flow control
    /* 33 */ {vm_op_set_checkpoint, "vm_op_set_checkpoint"},     // Byte-code dispatch and flow control
    /* 34 */ {vm_op_skip_int_34, "vm_op_skip_int_34"},           // Messages and script control
    /* 35 */ {ent_op_sleep, "ent_op_sleep"},                     // Messages and script control
    /* 36 */ {ent_op_set_period, "ent_op_set_period"},           // Messages and script control
    /* 37 */ {vm_op_not_built, "anim_op_animate"},               // Keyframe animation and pivots
    /* 38 */ {vm_op_not_built, "scr_op_move_camera"},            // Screens
    /* 39 */ {vm_op_not_built, "scr_op_set_camera"},             // Screens
    /* 3A */ {vm_op_not_built, "scr_op_3d_display_off"},         // Screens
    /* 3B */ {vm_op_not_built, "scr_op_3d_display_on"},          // Screens
    /* 3C */ {ent_op_live_variant, "ent_op_live_variant"},       // Entity lifecycle
    /* 3D */ {res_op_unload, "res_op_unload"},                   // Programs, texts, pictures and items
    /* 3E */ {ent_op_wake, "ent_op_wake"},                       // Messages and script control
    /* 3F */ {ent_op_sleep_self, "ent_op_sleep_self"},           // Messages and script control
    /* 40 */ {ent_op_live, "ent_op_live"},                       // Entity lifecycle
    /* 41 */ {ent_op_kill, "ent_op_kill"},                       // Entity lifecycle
    /* 42 */ {ent_op_yield, "ent_op_yield"},                     // Entity lifecycle
    /* 43 */ {ent_op_return_and_yield, "ent_op_return_and_yield"},// Entity lifecycle
    /* 44 */ {ent_op_die, "ent_op_die"},                         // Entity lifecycle
    /* 45 */ {res_op_load, "res_op_load"},                       // Programs, texts, pictures and items
    /* 46 */ {vm_op_not_built, "scr_op_set_type"},               // Screens
    /* 47 */ {vm_op_not_built, "scr_op_init"},                   // Screens
    /* 48 */ {vm_op_not_built, "obj_op_put"},                    // Object records and the put family
    /* 49 */ {vm_op_not_built, "obj_op_put_at"},                 // Object records and the put family
    /* 4A */ {vm_op_not_built, "obj_op_delete"},                 // Object operations
    /* 4B */ {vm_op_not_built, "obj_op_move"},                   // Object operations
    /* 4C */ {vm_op_not_built, "obj_op_set_self_position"},      // Entity motion and turning
    /* 4D */ {vm_op_not_built, "obj_op_move_self"},              // Entity motion and turning
    /* 4E */ {vm_op_not_built, "scr_op_show"},                   // Screens
    /* 4F */ {vm_op_not_built, "scr_op_hide"},                   // Screens
    /* 50 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 51 */ {vm_op_not_built, "obj_op_put_append"},             // Object records and the put family
    /* 52 */ {vm_op_not_built, "obj_op_put_append_at"},          // Object records and the put family
    /* 53 */ {vm_op_not_built, "col_op_test_move_item"},         // Collision tests
    /* 54 */ {vm_op_not_built, "col_op_test_to_item"},           // Collision tests
    /* 55 */ {vm_op_not_built, "col_op_test_move_object"},       // Collision tests
    /* 56 */ {vm_op_not_built, "col_op_test_to_object"},         // Collision tests
    /* 57 */ {vm_op_not_built, "col_op_next_result"},            // Entity searches, result list and proximity
    /* 58 */ {vm_op_not_built, "col_op_prev_result"},            // Entity searches, result list and proximity
    /* 59 */ {vm_op_not_built, "col_op_near_handle"},            // Entity searches, result list and proximity
    /* 5A */ {vm_op_not_built, "col_op_near_name"},              // Entity searches, result list and proximity
    /* 5B */ {vm_op_not_built, "col_op_near_kind"},              // Entity searches, result list and proximity
    /* 5C */ {vm_op_not_built, "col_op_near_handle"},            // Entity searches, result list and proximity
    /* 5D */ {vm_op_not_built, "col_op_near_name"},              // Entity searches, result list and proximity
    /* 5E */ {vm_op_not_built, "col_op_near_kind"},              // Entity searches, result list and proximity
    /* 5F */ {vm_op_not_built, "anim_op_animate_and_collide"},   // Keyframe animation and pivots
    /* 60 */ {vm_op_not_built, "col_op_first_result"},           // Entity searches, result list and proximity
    /* 61 */ {ent_op_send_messages, "ent_op_send_messages"},     // Messages and script control
    /* 62 */ {ent_op_accept_messages, "ent_op_accept_messages"}, // Messages and script control
    /* 63 */ {ent_op_refuse_messages, "ent_op_refuse_messages"}, // Messages and script control
    /* 64 */ {ent_op_message_handler_on, "ent_op_message_handler_on"},// Messages and script control
    /* 65 */ {ent_op_message_handler_off, "ent_op_message_handler_off"},// Messages and script control
    /* 66 */ {ent_op_flush_messages, "ent_op_flush_messages"},   // Messages and script control
    /* 67 */ {vm_op_not_built, "col_op_collect_all"},            // Entity searches, result list and proximity
    /* 68 */ {vm_op_not_built, "pal_op_set"},                    // Palette opcodes
    /* 69 */ {vm_op_not_built, "vm_op_skip_2_ints_69"},          // Palette opcodes
    /* 6A */ {vm_op_set_frame_period, "vm_op_set_frame_period"}, // Messages and script control
    /* 6B */ {vm_op_skip_5_ints_6b, "vm_op_skip_5_ints_6b"},     // Messages and script control
    /* 6C */ {vm_op_skip_4_ints_6c, "vm_op_skip_4_ints_6c"},     // Messages and script control
    /* 6D */ {vm_op_skip_4_ints_6d, "vm_op_skip_4_ints_6d"},     // Messages and script control
    /* 6E */ {vm_op_not_built, "anim_op_animate_root_motion"},   // Keyframe animation and pivots
    /* 6F */ {var_op_copy_bytes, "var_op_copy_bytes"},           // Messages and script control
    /* 70 */ {vm_op_not_built, "file_op_open"},                  // Data-file opcodes
    /* 71 */ {vm_op_not_built, "file_op_close"},                 // Data-file opcodes
    /* 72 */ {vm_op_not_built, "file_op_create"},                // Data-file opcodes
    /* 73 */ {vm_op_not_built, "file_op_delete"},                // Data-file opcodes
    /* 74 */ {vm_op_not_built, "file_op_read_int"},              // Data-file opcodes
    /* 75 */ {vm_op_not_built, "file_op_write_int"},             // Data-file opcodes
    /* 76 */ {vm_op_not_built, "file_op_write_text"},            // Data-file opcodes
    /* 77 */ {vm_op_not_built, "file_op_read_var"},              // Data-file opcodes
    /* 78 */ {vm_op_not_built, "file_op_write_var"},             // Data-file opcodes
    /* 79 */ {vm_op_skip_2_ints_79, "vm_op_skip_2_ints_79"},     // Messages and script control
    /* 7A */ {vm_op_skip_2_ints_7a, "vm_op_skip_2_ints_7a"},     // Messages and script control
    /* 7B */ {vm_op_skip_2_ints_7b, "vm_op_skip_2_ints_7b"},     // Messages and script control
    /* 7C */ {vm_op_skip_2_ints_7c, "vm_op_skip_2_ints_7c"},     // Messages and script control
    /* 7D */ {con_op_set_ink, "con_op_set_ink"},                 // Messages and script control
    /* 7E */ {vm_op_skip_2_ints_7e, "vm_op_skip_2_ints_7e"},     // Messages and script control
    /* 7F */ {vm_op_skip_2_ints_7f, "vm_op_skip_2_ints_7f"},     // Messages and script control
    /* 80 */ {vm_op_store_unread_80, "vm_op_store_unread_80"},   // Messages and script control
    /* 81 */ {vm_op_not_built, "scr_op_set_scene"},              // Screens
    /* 82 */ {vm_op_skip_2_ints_82, "vm_op_skip_2_ints_82"},     // Messages and script control
    /* 83 */ {vm_op_not_built, "obj_op_set_group"},              // Object operations
    /* 84 */ {key_op_show_pointer, "key_op_show_pointer"},       // Error report, debug displays and profiler
    /* 85 */ {key_op_hide_pointer, "key_op_hide_pointer"},       // Error report, debug displays and profiler
    /* 86 */ {key_op_read_pointer, "key_op_read_pointer"},       // Error report, debug displays and profiler
    /* 87 */ {key_op_pointer_shape, "key_op_pointer_shape"},     // Error report, debug displays and profiler
    /* 88 */ {key_op_move_pointer, "key_op_move_pointer"},       // Error report, debug displays and profiler
    /* 89 */ {vm_op_not_built, "obj_op_set_angles"},             // Object operations
    /* 8A */ {vm_op_not_built, "obj_op_turn"},                   // Object operations
    /* 8B */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 8C */ {vm_op_not_built, "col_op_test_move_item_ex"},      // Collision tests
    /* 8D */ {vm_op_not_built, "col_op_test_move_object_ex"},    // Collision tests
    /* 8E */ {vm_op_not_built, "col_op_test_speed_item"},        // Collision tests
    /* 8F */ {vm_op_not_built, "col_op_test_speed_object"},      // Collision tests
    /* 90 */ {vm_op_not_built, "obj_op_apply_speed"},            // Entity motion and turning
    /* 91 */ {vm_op_not_built, "obj_op_define_scene"},           // Scenes and 3-D view opcodes
    /* 92 */ {vm_op_not_built, "obj_op_select_scene"},           // Scenes and 3-D view opcodes
    /* 93 */ {vm_op_not_built, "col_op_find_in_scene"},          // Entity searches, result list and proximity
    /* 94 */ {vm_op_not_built, "col_op_find_name"},              // Entity searches, result list and proximity
    /* 95 */ {vm_op_not_built, "mus_op_play"},                   // Music and sound-object opcodes
    /* 96 */ {vm_op_not_built, "mus_op_fade"},                   // Music and sound-object opcodes
    /* 97 */ {vm_op_not_built, "mus_op_pass_to_stub"},           // Music and sound-object opcodes
    /* 98 */ {vm_op_not_built, "snd_op_set_volumes"},            // Music and sound-object opcodes
    /* 99 */ {vm_op_not_built, "obj_op_put_attr_toggle"},        // Object records and the put family
    /* 9A */ {vm_op_not_built, "obj_op_put_attr_set"},           // Object records and the put family
    /* 9B */ {vm_op_not_built, "obj_op_put_attr_clear"},         // Object records and the put family
    /* 9C */ {vm_op_not_built, "col_op_find_all"},               // Entity searches, result list and proximity
    /* 9D */ {vm_op_not_built, "snd_op_start"},                  // Music and sound-object opcodes
    /* 9E */ {vm_op_not_built, "snd_op_start_of_program"},       // Music and sound-object opcodes
    /* 9F */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* A0 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* A1 */ {vm_op_not_built, "snd_op_stop"},                   // Music and sound-object opcodes
    /* A2 */ {vm_op_not_built, "col_op_pick_at_point"},          // Scenes and 3-D view opcodes
    /* A3 */ {vm_op_not_built, "col_op_test_item"},              // Collision tests
    /* A4 */ {vm_op_not_built, "col_op_test_object"},            // Collision tests
    /* A5 */ {vm_op_not_built, "col_op_test_speed_object2"},     // Collision tests
    /* A6 */ {vm_op_not_built, "obj_op_put_mirrored"},           // Object records and the put family
    /* A7 */ {vm_op_not_built, "obj_op_put_mirrored_at"},        // Object records and the put family
    /* A8 */ {vm_op_not_built, "obj_op_put_main"},               // Object records and the put family
    /* A9 */ {vm_op_not_built, "obj_op_put_main_at"},            // Object records and the put family
    /* AA */ {vm_op_not_built, "obj_op_put_scaled"},             // Object records and the put family
    /* AB */ {vm_op_not_built, "obj_op_put_scaled_at"},          // Object records and the put family
    /* AC */ {vm_op_not_built, "col_op_test_speed_item_ex"},     // Collision tests
    /* AD */ {vm_op_not_built, "obj_op_text_append_string"},     // Text output, fonts and the console
    /* AE */ {vm_op_not_built, "vm_op_set_colour"},              // Palette opcodes
    /* AF */ {vm_op_not_built, "vm_op_get_colour"},              // Palette opcodes
    /* B0 */ {vm_op_not_built, "con_op_input_number"},           // Text output, fonts and the console
    /* B1 */ {vm_op_not_built, "con_op_input_string"},           // Text output, fonts and the console
    /* B2 */ {vm_op_not_built, "ent_op_activate_by_distance"},   // Entity searches, result list and proximity
    /* B3 */ {ent_op_sensitive_on, "ent_op_sensitive_on"},       // Messages and script control
    /* B4 */ {ent_op_sensitive_off, "ent_op_sensitive_off"},     // Messages and script control
    /* B5 */ {vm_op_not_built, "fli_op_next_frame"},             // Video opcodes
    /* B6 */ {ent_op_freeze, "ent_op_freeze"},                   // Messages and script control
    /* B7 */ {ent_op_unfreeze, "ent_op_unfreeze"},               // Messages and script control
    /* B8 */ {vm_op_not_built, "obj_op_text_append_number"},     // Text output, fonts and the console
    /* B9 */ {vm_op_not_built, "obj_op_text_append_string_b9"},  // Text output, fonts and the console
    /* BA */ {vm_op_not_built, "obj_op_set_font"},               // Text output, fonts and the console
    /* BB */ {con_op_set_paper, "con_op_set_paper"},             // Messages and script control
    /* BC */ {vm_op_not_built, "pal_op_fade_to_black"},          // Palette opcodes
    /* BD */ {vm_op_not_built, "vm_op_skip_2_ints_bd"},          // Palette opcodes
    /* BE */ {vm_op_not_built, "pal_op_fade_to"},                // Palette opcodes
    /* BF */ {vm_op_not_built, "obj_op_open_text"},              // Text output, fonts and the console
    /* C0 */ {vm_op_not_built, "scr_op_set_centre"},             // Screens
    /* C1 */ {vm_op_not_built, "scr_op_set_origin"},             // Screens
    /* C2 */ {vm_op_not_built, "scr_op_set_size"},               // Screens
    /* C3 */ {vm_op_not_built, "scr_op_flags"},                  // Screens
    /* C4 */ {vm_op_not_built, "scr_op_background"},             // Screens
    /* C5 */ {vm_op_not_built, "res_op_stream_by_distance"},     // Entity searches, result list and proximity
    /* C6 */ {vm_op_not_built, "scr_op_set_camera_scale"},       // Screens
    /* C7 */ {vm_op_not_built, "obj_op_set_flags"},              // Object operations
    /* C8 */ {vm_op_not_built, "scr_op_link_object"},            // Screens
    /* C9 */ {vm_op_not_built, "obj_op_put_blank"},              // Object records and the put family
    /* CA */ {vm_op_not_built, "col_op_find_kind"},              // Entity searches, result list and proximity
    /* CB */ {vm_op_not_built, "col_op_near_kind"},              // Entity searches, result list and proximity
    /* CC */ {vm_op_not_built, "col_op_near_kind"},              // Entity searches, result list and proximity
    /* CD */ {vm_op_not_built, "mus_op_set_instrument"},         // Music and sound-object opcodes
    /* CE */ {vm_op_not_built, "col_op_test_speed_object_ex"},   // Collision tests
    /* CF */ {vm_op_not_built, "ent_op_set_byte3"},              // Item editing opcodes
    /* D0 */ {vm_op_not_built, "obj_op_put_light"},              // Object records and the put family
    /* D1 */ {scr_op_set_params6, "scr_op_set_params6"},         // Messages and script control
    /* D2 */ {scr_op_set_params8, "scr_op_set_params8"},         // Messages and script control
    /* D3 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* D4 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* D5 */ {vm_op_not_built, "col_op_walk_item"},              // Collision tests
    /* D6 */ {vm_op_not_built, "col_op_walk_object"},            // Collision tests
    /* D7 */ {pal_op_set_base, "pal_op_set_base"},               // Messages and script control
    /* D8 */ {vm_op_skip_2_ints_d8, "vm_op_skip_2_ints_d8"},     // Messages and script control
    /* D9 */ {vm_op_skip_int_d9, "vm_op_skip_int_d9"},           // Messages and script control
    /* DA */ {vm_op_skip_string_da, "vm_op_skip_string_da"},     // Messages and script control
    /* DB */ {vm_op_not_built, "obj_op_delete_no_erase"},        // Object operations
    /* DC */ {vm_op_not_built, "obj_op_set_parent"},             // Object operations
    /* DD */ {vm_op_not_built, "obj_op_set_position"},           // Object operations
    /* DE */ {ent_op_kill_no_erase, "ent_op_kill_no_erase"},     // Entity lifecycle
    /* DF */ {vm_op_not_built, "scr_op_global_params_a"},        // Screens
    /* E0 */ {vm_op_not_built, "scr_op_global_params_b"},        // Screens
    /* E1 */ {vm_op_not_built, "col_op_result_info_low"},        // Entity searches, result list and proximity
    /* E2 */ {res_op_discard_image, "res_op_discard_image"},     // Programs, texts, pictures and items
    /* E3 */ {vm_op_not_built, "obj_op_bitmap_define"},          // Bitmap variables
    /* E4 */ {vm_op_not_built, "obj_op_bitmap_rect"},            // Bitmap variables
    /* E5 */ {vm_op_not_built, "obj_op_bitmap_show"},            // Bitmap variables
    /* E6 */ {vm_op_not_built, "pal_op_save"},                   // Palette opcodes
    /* E7 */ {vm_op_not_built, "obj_op_invalidate_self"},        // Entity motion and turning
    /* E8 */ {vm_op_not_built, "col_op_walk_speed_object"},      // Collision tests
    /* E9 */ {var_op_array_alloc, "var_op_array_alloc"},         // Byte-code dispatch and flow control
    /* EA */ {var_op_array_free, "var_op_array_free"},           // Byte-code dispatch and flow control
    /* EB */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* EC */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* ED */ {vm_op_not_built, "obj_op_set_bytes_2e"},           // Object operations
    /* EE */ {vm_op_not_built, "pal_op_colour_tint"},            // Palette opcodes
    /* EF */ {vm_op_not_built, "scr_op_colour_tables"},          // Screens
    /* F0 */ {vm_op_not_built, "obj_op_set_self_angles"},        // Entity motion and turning
    /* F1 */ {vm_op_not_built, "obj_op_turn_self"},              // Entity motion and turning
    /* F2 */ {vm_op_not_built, "scr_op_set_camera_angles"},      // Screens
    /* F3 */ {vm_op_not_built, "scr_op_turn_camera"},            // Screens
    /* F4 */ {vm_op_not_built, "scr_op_follow_entity"},          // Screens
    /* F5 */ {vm_op_not_built, "scr_op_set_view_bounds"},        // Screens
    /* F6 */ {vm_op_not_built, "fli_op_start_item"},             // Video opcodes
    /* F7 */ {vm_op_not_built, "col_op_walk_speed_item"},        // Collision tests
    /* F8 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* F9 */ {vm_op_not_built, "col_op_test_speed_item2"},       // Collision tests
    /* FA */ {vm_op_not_built, "obj_op_apply_local_speed"},      // Entity motion and turning
    /* FB */ {vm_op_not_built, "obj_op_turn_self_to_point"},     // Entity motion and turning
    /* FC */ {vm_op_not_built, "scr_op_pick_3d_at_point"},       // Scenes and 3-D view opcodes
    /* FD */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* FE */ {vm_op_not_built, "scr_op_backdrop"},               // Screens
    /* FF */ {vm_op_not_built, "obj_op_set_scale"},              // Object operations
}};

const std::array<OpEntry, 72> kEscapeOps = {{
    /* 00 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 01 */ {vm_op_not_built, "snd_op_sounds_on"},              // Music and sound-object opcodes
    /* 02 */ {vm_op_not_built, "snd_op_sounds_off"},             // Music and sound-object opcodes
    /* 03 */ {vm_op_not_built, "mus_op_music_on"},               // Music and sound-object opcodes
    /* 04 */ {vm_op_not_built, "mus_op_music_off"},              // Music and sound-object opcodes
    /* 05 */ {vm_op_not_built, "fli_op_close"},                  // Video opcodes
    /* 06 */ {vm_op_not_built, "fli_op_start_file"},             // Video opcodes
    /* 07 */ {vm_op_not_built, "obj_op_define_font"},            // Text output, fonts and the console
    /* 08 */ {res_op_load_text, "res_op_load_text"},             // Programs, texts, pictures and items
    /* 09 */ {ent_op_after_handler_on, "ent_op_after_handler_on"},// Messages and script control
    /* 0A */ {ent_op_after_handler_off, "ent_op_after_handler_off"},// Messages and script control
    /* 0B */ {ent_op_before_handler_on, "ent_op_before_handler_on"},// Messages and script control
    /* 0C */ {ent_op_before_handler_off, "ent_op_before_handler_off"},// Messages and script control
    /* 0D */ {vm_op_not_built, "scr_op_projection"},             // Screens
    /* 0E */ {vm_op_not_built, "vm_op_skip_object_esc0e"},       // Screens
    /* 0F */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 10 */ {vm_op_not_built, "scr_op_render_params"},          // Screens
    /* 11 */ {vm_op_not_built, "scr_op_video_mode"},             // Screens
    /* 12 */ {vm_op_not_built, "res_op_shape_material"},         // Item editing opcodes
    /* 13 */ {vm_op_not_built, "cd_op_command"},                 // Music and sound-object opcodes
    /* 14 */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 15 */ {vm_op_not_built, "obj_op_set_translucency"},       // Object operations
    /* 16 */ {vm_op_not_built, "scr_op_object_depth"},           // Scenes and 3-D view opcodes
    /* 17 */ {vm_op_not_built, "obj_op_to_world"},               // Object operations
    /* 18 */ {vm_op_not_built, "obj_op_to_object"},              // Object operations
    /* 19 */ {vm_op_not_built, "res_op_set_item_report"},        // Item editing opcodes
    /* 1A */ {vm_op_not_built, "res_op_set_item_class"},         // Item editing opcodes
    /* 1B */ {vm_op_not_built, "res_op_item_settings"},          // Item editing opcodes
    /* 1C */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 1D */ {vm_op_nop, "vm_op_nop"},                           // no operation
    /* 1E */ {vm_op_not_built, "obj_op_bitmap_grab"},            // Bitmap variables
    /* 1F */ {vm_op_not_built, "vm_op_skip_bitmap_esc1f"},       // Bitmap variables
    /* 20 */ {vm_op_not_built, "fli_op_place"},                  // Video opcodes
    /* 21 */ {vm_op_not_built, "vm_op_skip_4_ints_esc21"},       // Screens
    /* 22 */ {vm_op_not_built, "obj_op_turn_to_vector"},         // Entity motion and turning
    /* 23 */ {vm_op_not_built, "obj_op_turn_to_point"},          // Entity motion and turning
    /* 24 */ {res_op_load_picture, "res_op_load_picture"},       // Programs, texts, pictures and items
    /* 25 */ {vm_op_not_built, "obj_op_put_picture"},            // Object records and the put family
    /* 26 */ {vm_op_not_built, "save_op_save"},                  // Game-state save and load
    /* 27 */ {vm_op_not_built, "save_op_load"},                  // Game-state save and load
    /* 28 */ {vm_op_not_built, "obj_op_set_report"},             // Object operations
    /* 29 */ {vm_op_not_built, "obj_op_set_class"},              // Object operations
    /* 2A */ {vm_op_not_built, "obj_op_bitmap_copy_rect"},       // Screens
    /* 2B */ {vm_op_not_built, "obj_op_set_colour_set"},         // Object operations
    /* 2C */ {vm_op_not_built, "net_op_connect"},                // Duel opcodes
    /* 2D */ {vm_op_not_built, "net_op_disconnect"},             // Duel opcodes
    /* 2E */ {vm_op_not_built, "net_op_send"},                   // Duel opcodes
    /* 2F */ {vm_op_not_built, "net_op_receive"},                // Duel opcodes
    /* 30 */ {vm_op_not_built, "net_op_players"},                // Duel opcodes
    /* 31 */ {vm_op_not_built, "net_op_sessions"},               // Duel opcodes
    /* 32 */ {vm_op_not_built, "net_op_set_mode"},               // Duel opcodes
    /* 33 */ {vm_op_not_built, "res_op_shape_material_by_id"},   // Item editing opcodes
    /* 34 */ {vm_op_not_built, "anim_op_get_key"},               // Keyframe animation and pivots
    /* 35 */ {vm_op_not_built, "anim_op_count_key_frames"},      // Keyframe animation and pivots
    /* 36 */ {vm_op_not_built, "scr_op_transform_cache"},        // Screens
    /* 37 */ {vm_op_message_pass_mode, "vm_op_message_pass_mode"},// Messages and script control
    /* 38 */ {vm_op_not_built, "net_op_providers"},              // Duel opcodes
    /* 39 */ {vm_op_not_built, "obj_op_set_field_5c"},           // Object operations
    /* 3A */ {vm_op_not_built, "obj_op_put_kind33"},             // Object records and the put family
    /* 3B */ {vm_op_not_built, "scr_op_colour_scale"},           // Screens
    /* 3C */ {vm_op_not_built, "obj_op_relative_angles"},        // Object operations
    /* 3D */ {vm_op_not_built, "obj_op_place_self_on"},          // Object operations
    /* 3E */ {vm_op_not_built, "fli_op_play"},                   // Video opcodes
    /* 3F */ {vm_op_not_built, "snd_op_status"},                 // Music and sound-object opcodes
    /* 40 */ {vm_op_not_built, "res_op_shape_bounds"},           // Item editing opcodes
    /* 41 */ {vm_op_not_built, "anim_op_morph"},                 // Keyframe animation and pivots
    /* 42 */ {vm_op_not_built, "scr_op_set_listener"},           // Screens
    /* 43 */ {var_op_array_alias, "var_op_array_alias"},         // Byte-code dispatch and flow control
    /* 44 */ {vm_op_bind_proc, "vm_op_bind_proc"},               // Messages and script control
    /* 45 */ {vm_op_not_built, "file_op_read_bytes"},            // Data-file opcodes
    /* 46 */ {vm_op_not_built, "file_op_write_bytes"},           // Data-file opcodes
    /* 47 */ {vm_op_not_built, "col_op_result_info_high"},       // Entity searches, result list and proximity
}};

}  // namespace orvane
