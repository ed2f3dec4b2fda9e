#!/usr/bin/env python3
"""Writes the kernel's dispatch tables (kernel/opcodes.cpp, kernel/expr_table.cpp,
kernel/var_table.cpp) from the code maps below. A slot points at its routine
when some source file of the kernel, the engine or the sound system defines
`void NAME(Kernel& k)`; otherwise at the routine that reports unbuilt codes.
Run it after adding an opcode routine: tools/optables.py"""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent

# fmt: off
MAIN = [
    (0x00, 'vm_op_nop', 'no operation'),
    (0x01, 'vm_op_escape', 'Byte-code dispatch and flow control'),
    (0x02, 'vm_op_nop', 'no operation'),
    (0x03, 'vm_op_nop', 'no operation'),
    (0x04, 'vm_op_nop', 'no operation'),
    (0x05, 'vm_op_call_rel8', 'Byte-code dispatch and flow control'),
    (0x06, 'vm_op_call_rel16', 'Byte-code dispatch and flow control'),
    (0x07, 'vm_op_call_rel24', 'Byte-code dispatch and flow control'),
    (0x08, 'vm_op_jump_rel8', 'Byte-code dispatch and flow control'),
    (0x09, 'vm_op_jump_rel16', 'Byte-code dispatch and flow control'),
    (0x0A, 'vm_op_jump_rel24', 'Byte-code dispatch and flow control'),
    (0x0B, 'vm_op_nop', 'no operation'),
    (0x0C, 'vm_op_nop', 'no operation'),
    (0x0D, 'vm_op_call_far', 'Byte-code dispatch and flow control'),
    (0x0E, 'vm_op_nop', 'no operation'),
    (0x0F, 'vm_op_jump_far', 'Byte-code dispatch and flow control'),
    (0x10, 'vm_op_nop', 'no operation'),
    (0x11, 'vm_op_return', 'Byte-code dispatch and flow control'),
    (0x12, 'vm_op_jump_if_false_rel8', 'Byte-code dispatch and flow control'),
    (0x13, 'vm_op_jump_if_false_rel16', 'Byte-code dispatch and flow control'),
    (0x14, 'vm_op_jump_if_false_rel24', 'Byte-code dispatch and flow control'),
    (0x15, 'vm_op_jump_if_true_rel8', 'Byte-code dispatch and flow control'),
    (0x16, 'vm_op_jump_if_true_rel16', 'Byte-code dispatch and flow control'),
    (0x17, 'vm_op_jump_if_true_rel24', 'Byte-code dispatch and flow control'),
    (0x18, 'vm_op_jump_if_equal_rel8', 'Byte-code dispatch and flow control'),
    (0x19, 'vm_op_jump_if_equal_rel16', 'Byte-code dispatch and flow control'),
    (0x1A, 'vm_op_jump_if_equal_rel24', 'Byte-code dispatch and flow control'),
    (0x1B, 'vm_op_jump_if_different_rel8', 'Byte-code dispatch and flow control'),
    (0x1C, 'vm_op_jump_if_different_rel16', 'Byte-code dispatch and flow control'),
    (0x1D, 'vm_op_jump_if_different_rel24', 'Byte-code dispatch and flow control'),
    (0x1E, 'vm_op_let', 'Byte-code dispatch and flow control'),
    (0x1F, 'vm_op_test', 'Byte-code dispatch and flow control'),
    (0x20, 'vm_op_add', 'Byte-code dispatch and flow control'),
    (0x21, 'vm_op_subtract', 'Byte-code dispatch and flow control'),
    (0x22, 'vm_op_nop', 'no operation'),
    (0x23, 'vm_op_nop', 'no operation'),
    (0x24, 'con_op_print_number', 'Text output, fonts and the console'),
    (0x25, 'con_op_print_literal', 'Text output, fonts and the console'),
    (0x26, 'con_op_print_string', 'Text output, fonts and the console'),
    (0x27, 'con_op_locate', 'Text output, fonts and the console'),
    (0x28, 'con_op_set_column', 'Text output, fonts and the console'),
    (0x29, 'var_op_array_header', 'Messages and script control'),
    (0x2A, 'vm_op_nop', 'no operation'),
    (0x2B, 'vm_op_loop_rel8', 'Byte-code dispatch and flow control'),
    (0x2C, 'vm_op_loop_rel16', 'Byte-code dispatch and flow control'),
    (0x2D, 'vm_op_loop_rel24', 'Byte-code dispatch and flow control'),
    (0x2E, 'vm_op_switch_keys', 'Messages and script control'),
    (0x2F, 'vm_op_switch_table', 'Messages and script control'),
    (0x30, 'vm_op_checkpoint_call_rel8', 'Byte-code dispatch and flow control'),
    (0x31, 'vm_op_checkpoint_call_rel16', 'Byte-code dispatch and flow control'),
    (0x32, 'vm_op_checkpoint_call_rel24', 'Byte-code dispatch and flow control'),
    (0x33, 'vm_op_set_checkpoint', 'Byte-code dispatch and flow control'),
    (0x34, 'vm_op_skip_int_34', 'Messages and script control'),
    (0x35, 'ent_op_sleep', 'Messages and script control'),
    (0x36, 'ent_op_set_period', 'Messages and script control'),
    (0x37, 'anim_op_animate', 'Keyframe animation and pivots'),
    (0x38, 'scr_op_move_camera', 'Screens'),
    (0x39, 'scr_op_set_camera', 'Screens'),
    (0x3A, 'scr_op_3d_display_off', 'Screens'),
    (0x3B, 'scr_op_3d_display_on', 'Screens'),
    (0x3C, 'ent_op_live_variant', 'Entity lifecycle'),
    (0x3D, 'res_op_unload', 'Programs, texts, pictures and items'),
    (0x3E, 'ent_op_wake', 'Messages and script control'),
    (0x3F, 'ent_op_sleep_self', 'Messages and script control'),
    (0x40, 'ent_op_live', 'Entity lifecycle'),
    (0x41, 'ent_op_kill', 'Entity lifecycle'),
    (0x42, 'ent_op_yield', 'Entity lifecycle'),
    (0x43, 'ent_op_return_and_yield', 'Entity lifecycle'),
    (0x44, 'ent_op_die', 'Entity lifecycle'),
    (0x45, 'res_op_load', 'Programs, texts, pictures and items'),
    (0x46, 'scr_op_set_type', 'Screens'),
    (0x47, 'scr_op_init', 'Screens'),
    (0x48, 'obj_op_put', 'Object records and the put family'),
    (0x49, 'obj_op_put_at', 'Object records and the put family'),
    (0x4A, 'obj_op_delete', 'Object operations'),
    (0x4B, 'obj_op_move', 'Object operations'),
    (0x4C, 'obj_op_set_self_position', 'Entity motion and turning'),
    (0x4D, 'obj_op_move_self', 'Entity motion and turning'),
    (0x4E, 'scr_op_show', 'Screens'),
    (0x4F, 'scr_op_hide', 'Screens'),
    (0x50, 'vm_op_nop', 'no operation'),
    (0x51, 'obj_op_put_append', 'Object records and the put family'),
    (0x52, 'obj_op_put_append_at', 'Object records and the put family'),
    (0x53, 'col_op_test_move_item', 'Collision tests'),
    (0x54, 'col_op_test_to_item', 'Collision tests'),
    (0x55, 'col_op_test_move_object', 'Collision tests'),
    (0x56, 'col_op_test_to_object', 'Collision tests'),
    (0x57, 'col_op_next_result', 'Entity searches, result list and proximity'),
    (0x58, 'col_op_prev_result', 'Entity searches, result list and proximity'),
    (0x59, 'col_op_near_handle', 'Entity searches, result list and proximity'),
    (0x5A, 'col_op_near_name', 'Entity searches, result list and proximity'),
    (0x5B, 'col_op_near_kind', 'Entity searches, result list and proximity'),
    (0x5C, 'col_op_near_handle', 'Entity searches, result list and proximity'),
    (0x5D, 'col_op_near_name', 'Entity searches, result list and proximity'),
    (0x5E, 'col_op_near_kind', 'Entity searches, result list and proximity'),
    (0x5F, 'anim_op_animate_and_collide', 'Keyframe animation and pivots'),
    (0x60, 'col_op_first_result', 'Entity searches, result list and proximity'),
    (0x61, 'ent_op_send_messages', 'Messages and script control'),
    (0x62, 'ent_op_accept_messages', 'Messages and script control'),
    (0x63, 'ent_op_refuse_messages', 'Messages and script control'),
    (0x64, 'ent_op_message_handler_on', 'Messages and script control'),
    (0x65, 'ent_op_message_handler_off', 'Messages and script control'),
    (0x66, 'ent_op_flush_messages', 'Messages and script control'),
    (0x67, 'col_op_collect_all', 'Entity searches, result list and proximity'),
    (0x68, 'pal_op_set', 'Palette opcodes'),
    (0x69, 'vm_op_skip_2_ints_69', 'Palette opcodes'),
    (0x6A, 'vm_op_set_frame_period', 'Messages and script control'),
    (0x6B, 'vm_op_skip_5_ints_6b', 'Messages and script control'),
    (0x6C, 'vm_op_skip_4_ints_6c', 'Messages and script control'),
    (0x6D, 'vm_op_skip_4_ints_6d', 'Messages and script control'),
    (0x6E, 'anim_op_animate_root_motion', 'Keyframe animation and pivots'),
    (0x6F, 'var_op_copy_bytes', 'Messages and script control'),
    (0x70, 'file_op_open', 'Data-file opcodes'),
    (0x71, 'file_op_close', 'Data-file opcodes'),
    (0x72, 'file_op_create', 'Data-file opcodes'),
    (0x73, 'file_op_delete', 'Data-file opcodes'),
    (0x74, 'file_op_read_int', 'Data-file opcodes'),
    (0x75, 'file_op_write_int', 'Data-file opcodes'),
    (0x76, 'file_op_write_text', 'Data-file opcodes'),
    (0x77, 'file_op_read_var', 'Data-file opcodes'),
    (0x78, 'file_op_write_var', 'Data-file opcodes'),
    (0x79, 'vm_op_skip_2_ints_79', 'Messages and script control'),
    (0x7A, 'vm_op_skip_2_ints_7a', 'Messages and script control'),
    (0x7B, 'vm_op_skip_2_ints_7b', 'Messages and script control'),
    (0x7C, 'vm_op_skip_2_ints_7c', 'Messages and script control'),
    (0x7D, 'con_op_set_ink', 'Messages and script control'),
    (0x7E, 'vm_op_skip_2_ints_7e', 'Messages and script control'),
    (0x7F, 'vm_op_skip_2_ints_7f', 'Messages and script control'),
    (0x80, 'vm_op_store_unread_80', 'Messages and script control'),
    (0x81, 'scr_op_set_scene', 'Screens'),
    (0x82, 'vm_op_skip_2_ints_82', 'Messages and script control'),
    (0x83, 'obj_op_set_group', 'Object operations'),
    (0x84, 'key_op_show_pointer', 'Error report, debug displays and profiler'),
    (0x85, 'key_op_hide_pointer', 'Error report, debug displays and profiler'),
    (0x86, 'key_op_read_pointer', 'Error report, debug displays and profiler'),
    (0x87, 'key_op_pointer_shape', 'Error report, debug displays and profiler'),
    (0x88, 'key_op_move_pointer', 'Error report, debug displays and profiler'),
    (0x89, 'obj_op_set_angles', 'Object operations'),
    (0x8A, 'obj_op_turn', 'Object operations'),
    (0x8B, 'vm_op_nop', 'no operation'),
    (0x8C, 'col_op_test_move_item_ex', 'Collision tests'),
    (0x8D, 'col_op_test_move_object_ex', 'Collision tests'),
    (0x8E, 'col_op_test_speed_item', 'Collision tests'),
    (0x8F, 'col_op_test_speed_object', 'Collision tests'),
    (0x90, 'obj_op_apply_speed', 'Entity motion and turning'),
    (0x91, 'obj_op_define_scene', 'Scenes and 3-D view opcodes'),
    (0x92, 'obj_op_select_scene', 'Scenes and 3-D view opcodes'),
    (0x93, 'col_op_find_in_scene', 'Entity searches, result list and proximity'),
    (0x94, 'col_op_find_name', 'Entity searches, result list and proximity'),
    (0x95, 'mus_op_play', 'Music and sound-object opcodes'),
    (0x96, 'mus_op_fade', 'Music and sound-object opcodes'),
    (0x97, 'mus_op_pass_to_stub', 'Music and sound-object opcodes'),
    (0x98, 'snd_op_set_volumes', 'Music and sound-object opcodes'),
    (0x99, 'obj_op_put_attr_toggle', 'Object records and the put family'),
    (0x9A, 'obj_op_put_attr_set', 'Object records and the put family'),
    (0x9B, 'obj_op_put_attr_clear', 'Object records and the put family'),
    (0x9C, 'col_op_find_all', 'Entity searches, result list and proximity'),
    (0x9D, 'snd_op_start', 'Music and sound-object opcodes'),
    (0x9E, 'snd_op_start_of_program', 'Music and sound-object opcodes'),
    (0x9F, 'vm_op_nop', 'no operation'),
    (0xA0, 'vm_op_nop', 'no operation'),
    (0xA1, 'snd_op_stop', 'Music and sound-object opcodes'),
    (0xA2, 'col_op_pick_at_point', 'Scenes and 3-D view opcodes'),
    (0xA3, 'col_op_test_item', 'Collision tests'),
    (0xA4, 'col_op_test_object', 'Collision tests'),
    (0xA5, 'col_op_test_speed_object2', 'Collision tests'),
    (0xA6, 'obj_op_put_mirrored', 'Object records and the put family'),
    (0xA7, 'obj_op_put_mirrored_at', 'Object records and the put family'),
    (0xA8, 'obj_op_put_main', 'Object records and the put family'),
    (0xA9, 'obj_op_put_main_at', 'Object records and the put family'),
    (0xAA, 'obj_op_put_scaled', 'Object records and the put family'),
    (0xAB, 'obj_op_put_scaled_at', 'Object records and the put family'),
    (0xAC, 'col_op_test_speed_item_ex', 'Collision tests'),
    (0xAD, 'obj_op_text_append_string', 'Text output, fonts and the console'),
    (0xAE, 'vm_op_set_colour', 'Palette opcodes'),
    (0xAF, 'vm_op_get_colour', 'Palette opcodes'),
    (0xB0, 'con_op_input_number', 'Text output, fonts and the console'),
    (0xB1, 'con_op_input_string', 'Text output, fonts and the console'),
    (0xB2, 'ent_op_activate_by_distance', 'Entity searches, result list and proximity'),
    (0xB3, 'ent_op_sensitive_on', 'Messages and script control'),
    (0xB4, 'ent_op_sensitive_off', 'Messages and script control'),
    (0xB5, 'fli_op_next_frame', 'Video opcodes'),
    (0xB6, 'ent_op_freeze', 'Messages and script control'),
    (0xB7, 'ent_op_unfreeze', 'Messages and script control'),
    (0xB8, 'obj_op_text_append_number', 'Text output, fonts and the console'),
    (0xB9, 'obj_op_text_append_string_b9', 'Text output, fonts and the console'),
    (0xBA, 'obj_op_set_font', 'Text output, fonts and the console'),
    (0xBB, 'con_op_set_paper', 'Messages and script control'),
    (0xBC, 'pal_op_fade_to_black', 'Palette opcodes'),
    (0xBD, 'vm_op_skip_2_ints_bd', 'Palette opcodes'),
    (0xBE, 'pal_op_fade_to', 'Palette opcodes'),
    (0xBF, 'obj_op_open_text', 'Text output, fonts and the console'),
    (0xC0, 'scr_op_set_centre', 'Screens'),
    (0xC1, 'scr_op_set_origin', 'Screens'),
    (0xC2, 'scr_op_set_size', 'Screens'),
    (0xC3, 'scr_op_flags', 'Screens'),
    (0xC4, 'scr_op_background', 'Screens'),
    (0xC5, 'res_op_stream_by_distance', 'Entity searches, result list and proximity'),
    (0xC6, 'scr_op_set_camera_scale', 'Screens'),
    (0xC7, 'obj_op_set_flags', 'Object operations'),
    (0xC8, 'scr_op_link_object', 'Screens'),
    (0xC9, 'obj_op_put_blank', 'Object records and the put family'),
    (0xCA, 'col_op_find_kind', 'Entity searches, result list and proximity'),
    (0xCB, 'col_op_near_kind', 'Entity searches, result list and proximity'),
    (0xCC, 'col_op_near_kind', 'Entity searches, result list and proximity'),
    (0xCD, 'mus_op_set_instrument', 'Music and sound-object opcodes'),
    (0xCE, 'col_op_test_speed_object_ex', 'Collision tests'),
    (0xCF, 'ent_op_set_byte3', 'Item editing opcodes'),
    (0xD0, 'obj_op_put_light', 'Object records and the put family'),
    (0xD1, 'scr_op_set_params6', 'Messages and script control'),
    (0xD2, 'scr_op_set_params8', 'Messages and script control'),
    (0xD3, 'vm_op_nop', 'no operation'),
    (0xD4, 'vm_op_nop', 'no operation'),
    (0xD5, 'col_op_walk_item', 'Collision tests'),
    (0xD6, 'col_op_walk_object', 'Collision tests'),
    (0xD7, 'pal_op_set_base', 'Messages and script control'),
    (0xD8, 'vm_op_skip_2_ints_d8', 'Messages and script control'),
    (0xD9, 'vm_op_skip_int_d9', 'Messages and script control'),
    (0xDA, 'vm_op_skip_string_da', 'Messages and script control'),
    (0xDB, 'obj_op_delete_no_erase', 'Object operations'),
    (0xDC, 'obj_op_set_parent', 'Object operations'),
    (0xDD, 'obj_op_set_position', 'Object operations'),
    (0xDE, 'ent_op_kill_no_erase', 'Entity lifecycle'),
    (0xDF, 'scr_op_global_params_a', 'Screens'),
    (0xE0, 'scr_op_global_params_b', 'Screens'),
    (0xE1, 'col_op_result_info_low', 'Entity searches, result list and proximity'),
    (0xE2, 'res_op_discard_image', 'Programs, texts, pictures and items'),
    (0xE3, 'obj_op_bitmap_define', 'Bitmap variables'),
    (0xE4, 'obj_op_bitmap_rect', 'Bitmap variables'),
    (0xE5, 'obj_op_bitmap_show', 'Bitmap variables'),
    (0xE6, 'pal_op_save', 'Palette opcodes'),
    (0xE7, 'obj_op_invalidate_self', 'Entity motion and turning'),
    (0xE8, 'col_op_walk_speed_object', 'Collision tests'),
    (0xE9, 'var_op_array_alloc', 'Byte-code dispatch and flow control'),
    (0xEA, 'var_op_array_free', 'Byte-code dispatch and flow control'),
    (0xEB, 'vm_op_nop', 'no operation'),
    (0xEC, 'vm_op_nop', 'no operation'),
    (0xED, 'obj_op_set_bytes_2e', 'Object operations'),
    (0xEE, 'pal_op_colour_tint', 'Palette opcodes'),
    (0xEF, 'scr_op_colour_tables', 'Screens'),
    (0xF0, 'obj_op_set_self_angles', 'Entity motion and turning'),
    (0xF1, 'obj_op_turn_self', 'Entity motion and turning'),
    (0xF2, 'scr_op_set_camera_angles', 'Screens'),
    (0xF3, 'scr_op_turn_camera', 'Screens'),
    (0xF4, 'scr_op_follow_entity', 'Screens'),
    (0xF5, 'scr_op_set_view_bounds', 'Screens'),
    (0xF6, 'fli_op_start_item', 'Video opcodes'),
    (0xF7, 'col_op_walk_speed_item', 'Collision tests'),
    (0xF8, 'vm_op_nop', 'no operation'),
    (0xF9, 'col_op_test_speed_item2', 'Collision tests'),
    (0xFA, 'obj_op_apply_local_speed', 'Entity motion and turning'),
    (0xFB, 'obj_op_turn_self_to_point', 'Entity motion and turning'),
    (0xFC, 'scr_op_pick_3d_at_point', 'Scenes and 3-D view opcodes'),
    (0xFD, 'vm_op_nop', 'no operation'),
    (0xFE, 'scr_op_backdrop', 'Screens'),
    (0xFF, 'obj_op_set_scale', 'Object operations'),
]

ESCAPE = [
    (0x00, 'vm_op_nop', 'no operation'),
    (0x01, 'snd_op_sounds_on', 'Music and sound-object opcodes'),
    (0x02, 'snd_op_sounds_off', 'Music and sound-object opcodes'),
    (0x03, 'mus_op_music_on', 'Music and sound-object opcodes'),
    (0x04, 'mus_op_music_off', 'Music and sound-object opcodes'),
    (0x05, 'fli_op_close', 'Video opcodes'),
    (0x06, 'fli_op_start_file', 'Video opcodes'),
    (0x07, 'obj_op_define_font', 'Text output, fonts and the console'),
    (0x08, 'res_op_load_text', 'Programs, texts, pictures and items'),
    (0x09, 'ent_op_after_handler_on', 'Messages and script control'),
    (0x0A, 'ent_op_after_handler_off', 'Messages and script control'),
    (0x0B, 'ent_op_before_handler_on', 'Messages and script control'),
    (0x0C, 'ent_op_before_handler_off', 'Messages and script control'),
    (0x0D, 'scr_op_projection', 'Screens'),
    (0x0E, 'vm_op_skip_object_esc0e', 'Screens'),
    (0x0F, 'vm_op_nop', 'no operation'),
    (0x10, 'scr_op_render_params', 'Screens'),
    (0x11, 'scr_op_video_mode', 'Screens'),
    (0x12, 'res_op_shape_material', 'Item editing opcodes'),
    (0x13, 'cd_op_command', 'Music and sound-object opcodes'),
    (0x14, 'vm_op_nop', 'no operation'),
    (0x15, 'obj_op_set_translucency', 'Object operations'),
    (0x16, 'scr_op_object_depth', 'Scenes and 3-D view opcodes'),
    (0x17, 'obj_op_to_world', 'Object operations'),
    (0x18, 'obj_op_to_object', 'Object operations'),
    (0x19, 'res_op_set_item_report', 'Item editing opcodes'),
    (0x1A, 'res_op_set_item_class', 'Item editing opcodes'),
    (0x1B, 'res_op_item_settings', 'Item editing opcodes'),
    (0x1C, 'vm_op_nop', 'no operation'),
    (0x1D, 'vm_op_nop', 'no operation'),
    (0x1E, 'obj_op_bitmap_grab', 'Bitmap variables'),
    (0x1F, 'vm_op_skip_bitmap_esc1f', 'Bitmap variables'),
    (0x20, 'fli_op_place', 'Video opcodes'),
    (0x21, 'vm_op_skip_4_ints_esc21', 'Screens'),
    (0x22, 'obj_op_turn_to_vector', 'Entity motion and turning'),
    (0x23, 'obj_op_turn_to_point', 'Entity motion and turning'),
    (0x24, 'res_op_load_picture', 'Programs, texts, pictures and items'),
    (0x25, 'obj_op_put_picture', 'Object records and the put family'),
    (0x26, 'save_op_save', 'Game-state save and load'),
    (0x27, 'save_op_load', 'Game-state save and load'),
    (0x28, 'obj_op_set_report', 'Object operations'),
    (0x29, 'obj_op_set_class', 'Object operations'),
    (0x2A, 'obj_op_bitmap_copy_rect', 'Screens'),
    (0x2B, 'obj_op_set_colour_set', 'Object operations'),
    (0x2C, 'net_op_connect', 'Duel opcodes'),
    (0x2D, 'net_op_disconnect', 'Duel opcodes'),
    (0x2E, 'net_op_send', 'Duel opcodes'),
    (0x2F, 'net_op_receive', 'Duel opcodes'),
    (0x30, 'net_op_players', 'Duel opcodes'),
    (0x31, 'net_op_sessions', 'Duel opcodes'),
    (0x32, 'net_op_set_mode', 'Duel opcodes'),
    (0x33, 'res_op_shape_material_by_id', 'Item editing opcodes'),
    (0x34, 'anim_op_get_key', 'Keyframe animation and pivots'),
    (0x35, 'anim_op_count_key_frames', 'Keyframe animation and pivots'),
    (0x36, 'scr_op_transform_cache', 'Screens'),
    (0x37, 'vm_op_message_pass_mode', 'Messages and script control'),
    (0x38, 'net_op_providers', 'Duel opcodes'),
    (0x39, 'obj_op_set_field_5c', 'Object operations'),
    (0x3A, 'obj_op_put_kind33', 'Object records and the put family'),
    (0x3B, 'scr_op_colour_scale', 'Screens'),
    (0x3C, 'obj_op_relative_angles', 'Object operations'),
    (0x3D, 'obj_op_place_self_on', 'Object operations'),
    (0x3E, 'fli_op_play', 'Video opcodes'),
    (0x3F, 'snd_op_status', 'Music and sound-object opcodes'),
    (0x40, 'res_op_shape_bounds', 'Item editing opcodes'),
    (0x41, 'anim_op_morph', 'Keyframe animation and pivots'),
    (0x42, 'scr_op_set_listener', 'Screens'),
    (0x43, 'var_op_array_alias', 'Byte-code dispatch and flow control'),
    (0x44, 'vm_op_bind_proc', 'Messages and script control'),
    (0x45, 'file_op_read_bytes', 'Data-file opcodes'),
    (0x46, 'file_op_write_bytes', 'Data-file opcodes'),
    (0x47, 'col_op_result_info_high', 'Entity searches, result list and proximity'),
]

EXPR = [
    (0x00, 'expr_const_byte'),
    (0x02, 'expr_const_word'),
    (0x04, 'expr_const_string'),
    (0x06, 'expr_load_local_short'),
    (0x08, 'expr_load_local_int'),
    (0x0A, 'expr_load_local_string'),
    (0x0C, 'expr_load_local_string_elem'),
    (0x0E, 'expr_load_local_short_elem'),
    (0x10, 'expr_load_local_int_elem'),
    (0x12, 'expr_load_local_long'),
    (0x14, 'expr_load_local_long_elem'),
    (0x16, 'expr_load_global_long'),
    (0x18, 'expr_load_global_long_elem'),
    (0x1A, 'expr_load_remote_long'),
    (0x1C, 'expr_load_remote_long_elem'),
    (0x1E, 'expr_load_global_short'),
    (0x20, 'expr_load_global_int'),
    (0x22, 'expr_load_global_string'),
    (0x24, 'expr_load_global_string_elem'),
    (0x26, 'expr_load_global_short_elem'),
    (0x28, 'expr_load_global_int_elem'),
    (0x2A, 'expr_load_remote_short'),
    (0x2C, 'expr_load_remote_int'),
    (0x2E, 'expr_load_remote_string'),
    (0x30, 'expr_load_remote_string_elem'),
    (0x32, 'expr_load_remote_short_elem'),
    (0x34, 'expr_load_remote_int_elem'),
    (0x36, 'expr_pop_left'),
    (0x38, 'expr_begin'),
    (0x3A, 'expr_end'),
    (0x3C, 'expr_const_long'),
    (0x3E, 'expr_local_string_elem_addr'),
    (0x40, 'expr_push'),
    (0x42, 'expr_and'),
    (0x44, 'expr_or'),
    (0x46, 'expr_xor'),
    (0x48, 'expr_eqv'),
    (0x4A, 'expr_eq'),
    (0x4C, 'expr_ne'),
    (0x4E, 'expr_le'),
    (0x50, 'expr_ge'),
    (0x52, 'expr_lt'),
    (0x54, 'expr_gt'),
    (0x56, 'expr_add'),
    (0x58, 'expr_sub'),
    (0x5A, 'expr_mod'),
    (0x5C, 'expr_div'),
    (0x5E, 'expr_mul'),
    (0x60, 'expr_neg'),
    (0x62, 'expr_abs'),
    (0x64, 'expr_random'),
    (0x66, 'expr_sign'),
    (0x68, 'expr_not'),
    (0x6A, 'expr_last_key'),
    (0x6C, 'expr_key_down'),
    (0x6E, 'expr_joystick'),
    (0x70, 'expr_random_seeded'),
    (0x72, 'expr_receive_message'),
    (0x74, 'expr_key_modifiers'),
    (0x76, 'expr_system_query'),
    (0x78, 'expr_const_100'),
    (0x7A, 'expr_wait_key'),
    (0x7C, 'expr_left'),
    (0x7E, 'expr_right'),
    (0x80, 'expr_mid'),
    (0x82, 'expr_len'),
    (0x84, 'expr_asc'),
    (0x86, 'expr_str'),
    (0x88, 'expr_concat'),
    (0x8A, 'expr_str_eq'),
    (0x8C, 'expr_str_ne'),
    (0x8E, 'expr_str_le'),
    (0x90, 'expr_str_ge'),
    (0x92, 'expr_str_lt'),
    (0x94, 'expr_str_gt'),
    (0x96, 'expr_push_string'),
    (0x98, 'expr_pop_left_string'),
    (0x9A, 'expr_val'),
    (0x9C, 'expr_file_exists'),
    (0x9E, 'expr_chr'),
    (0xA0, 'expr_drive'),
    (0xA2, 'expr_key_layout'),
    (0xA4, 'expr_cpu_speed'),
    (0xA6, 'expr_zero'),
    (0xA8, 'expr_config'),
    (0xAA, 'expr_text_line'),
    (0xAC, 'expr_frame_rate'),
    (0xAE, 'expr_alive'),
    (0xB0, 'expr_sqrt'),
    (0xB2, 'expr_cos'),
    (0xB4, 'expr_sin'),
    (0xB6, 'expr_tan'),
    (0xB8, 'expr_atan'),
    (0xBA, 'expr_key_queue_get'),
    (0xBC, 'expr_empty_string'),
    (0xBE, 'expr_ticks'),
    (0xC0, 'expr_randomize'),
    (0xC2, 'expr_file_size'),
    (0xC4, 'expr_key_layout_char'),
    (0xC6, 'expr_idiv'),
]
# (code, store routine, add routine, destination)
DEST = [
    (0x06, "var_store_local_short", "var_add_local_short", "local short"),
    (0x08, "var_store_local_int", "var_add_local_int", "local int"),
    (0x0A, "var_store_local_string", "var_add_local_string", "local string"),
    (0x0C, "var_store_local_string_elem", "var_add_local_string_elem", "local string element"),
    (0x0E, "var_store_local_short_elem", "var_add_local_short_elem", "local short element"),
    (0x10, "var_store_local_int_elem", "var_add_local_int_elem", "local int element"),
    (0x12, "var_store_local_long", "var_add_local_long", "local long"),
    (0x14, "var_store_local_long_elem", "var_add_local_long_elem", "local long element"),
    (0x16, "var_store_global_long", "var_add_global_long", "global long"),
    (0x18, "var_store_global_long_elem", "var_add_global_long_elem", "global long element"),
    (0x1A, "var_store_remote_long", "var_add_remote_long", "remote long (checked)"),
    (0x1C, "var_store_remote_long_elem", "var_add_remote_long_elem", "remote long element"),
    (0x1E, "var_store_global_short", "var_add_global_short", "global short"),
    (0x20, "var_store_global_int", "var_add_global_int", "global int"),
    (0x22, "var_store_global_string", "var_add_global_string", "global string"),
    (0x24, "var_store_global_string_elem", "var_add_global_string_elem", "global string element"),
    (0x26, "var_store_global_short_elem", "var_add_global_short_elem", "global short element"),
    (0x28, "var_store_global_int_elem", "var_add_global_int_elem", "global int element"),
    (0x2A, "var_store_remote_short", "var_add_remote_short", "remote short (checked)"),
    (0x2C, "var_store_remote_int", "var_add_remote_int", "remote int (checked)"),
    (0x2E, "var_store_remote_string", "var_add_remote_string", "remote string"),
    (0x30, "var_store_remote_string_elem", "var_add_remote_string_elem", "remote string element"),
    (0x32, "var_store_remote_short_elem", "var_add_remote_short_elem", "remote short element"),
    (0x34, "var_store_remote_int_elem", "var_add_remote_int_elem", "remote int element"),
    (0x36, "var_store_push", "var_store_push", "push the value onto the value stack"),
    (0x38, "var_store_compound", "var_add_compound", "compound destination"),
    (0x3A, "expr_end", "expr_end", "the compound terminator; not a destination"),
]
# fmt: on

GENERATED = {"opcodes.cpp", "expr_table.cpp", "var_table.cpp"}


def defined_routines():
    names = {"vm_op_nop", "expr_end"}
    pat = re.compile(r"^void ([a-z_0-9]+)\(Kernel& k\) \{", re.M)
    for folder in ("kernel", "engine", "sound"):
        for f in (ROOT / folder).glob("*.cpp"):
            if f.name not in GENERATED:
                names.update(pat.findall(f.read_text()))
    return names


def slot(name, defined, fallback, width=40):
    fn = name if name in defined else fallback
    text = f'{{{fn}, "{name}"}},'
    return text.ljust(width + 12)


def declarations(names):
    return "\n".join(f"void {n}(Kernel& k);" for n in sorted(names))


def write(name, text):
    path = ROOT / "kernel" / name
    if not path.exists() or path.read_text() != text:
        path.write_text(text)
        print("wrote", path.relative_to(ROOT))


def main():
    defined = defined_routines()
    used = {n for _, n, _ in MAIN + ESCAPE} & defined
    rows = [f"    /* {code:02X} */ {slot(name, defined, 'vm_op_not_built')}// {g}" for code, name, g in MAIN]
    esc_rows = [f"    /* {code:02X} */ {slot(name, defined, 'vm_op_not_built')}// {g}" for code, name, g in ESCAPE]
    write("opcodes.cpp", f"""// The opcode map: the main table, one routine per byte, and the escape
// table reached through main 01. Codes without an operation run vm_op_nop and
// read no operand; codes whose operation is not in this build run
// vm_op_not_built, which reports them once and consumes nothing.
// Written by tools/optables.py.
#include "kernel/vm.h"

namespace orvane {{

{declarations(used - {"vm_op_nop"})}

const std::array<OpEntry, 256> kMainOps = {{{{
{chr(10).join(rows)}
}}}};

const std::array<OpEntry, 72> kEscapeOps = {{{{
{chr(10).join(esc_rows)}
}}}};

}}  // namespace orvane
""")

    used = {n for _, n in EXPR} & defined
    rows = [f"    /* {code:02X} */ {slot(name, defined, 'expr_not_built')}" for code, name in EXPR]
    write("expr_table.cpp", f"""// The expression codes, index = code / 2; operands follow each code in the
// stream (B signed byte, W word, D dword, Z zero-terminated bytes).
// Written by tools/optables.py.
#include "kernel/expr.h"

namespace orvane {{

{declarations(used)}

const std::array<OpEntry, 100> kExprOps = {{{{
{chr(10).join(r.rstrip() for r in rows)}
}}}};

}}  // namespace orvane
""")

    used = ({s for _, s, _, _ in DEST} | {a for _, _, a, _ in DEST}) & defined
    st = [f"    /* {c:02X} */ {slot(s, defined, 'var_not_built')}// {w}" for c, s, _, w in DEST]
    ad = [f"    /* {c:02X} */ {slot(a, defined, 'var_not_built')}// {w}" for c, _, a, w in DEST]
    write("var_table.cpp", f"""// The destination codes, slot = (code - 6) / 2: the store table and the add
// table name the same variables; W operands follow (W1 W2 for remote).
// Written by tools/optables.py.
#include "kernel/expr.h"
#include "kernel/var.h"

namespace orvane {{

{declarations(used)}

const std::array<OpEntry, 27> kStoreOps = {{{{
{chr(10).join(st)}
}}}};

const std::array<OpEntry, 27> kAddOps = {{{{
{chr(10).join(ad)}
}}}};

}}  // namespace orvane
""")


if __name__ == "__main__":
    main()
