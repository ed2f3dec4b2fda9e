#!/usr/bin/env python3
"""Writes the kernel's dispatch tables from the code maps below, at build time:
opcodes.cpp (the 256 main opcodes and the 72 escapes), expr_table.cpp (the 100
expression codes), var_table.cpp (the 27 destination codes of the store and add
tables) and opcode_map.h (the rows and the operand signatures), into the output
directory given.

A slot points at its routine when some source of the kernel, the engine or the
sound system defines a function of that name, however its signature is spelt;
the tables declare every such routine as `void NAME(Kernel&);`, so a definition
of another shape fails at link time instead of leaving its code unbuilt. A slot
whose routine is defined nowhere runs the routine that reports unbuilt codes.

    tools/optables.py OUTDIR [--root SOURCE_ROOT]
"""

import argparse
import pathlib
import re
import textwrap

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE_FOLDERS = ("kernel", "engine", "sound")

NOTATION = """\
Operands, in stream order:
  E(int)  an expression evaluated as an integer     E       an expression, raw (26.6)
  E(str)  a string expression                       V       a destination code and its operands
  O       an object operand                         A       W, then a second W when the first is 0
  B, UB   a signed, an unsigned byte                W, D    a 16-bit word, a 32-bit dword
  Z       zero-terminated bytes                     S8      an 8-byte name, zero-padded
  R8, R16, R24  a relative offset, from the end of the offset field
  P       a padding byte when the next address is odd
  0xFF    that byte
  3*X     X three times; UB(n-1), W(n+1) a count field holding n - 1, n + 1;
  n*X, (n+1)*X  X repeated by that count; {X Y} a group; a | b two forms"""

# fmt: off
MAIN = [
    (0x00, 'vm_op_nop', '', 'no operation'),
    (0x01, 'vm_op_escape', 'UB', 'run entry UB of the escape table'),
    (0x02, 'vm_op_nop', '', 'no operation'),
    (0x03, 'vm_op_nop', '', 'no operation'),
    (0x04, 'vm_op_nop', '', 'no operation'),
    (0x05, 'vm_op_call_rel8', 'R8', 'call: push the return address, jump'),
    (0x06, 'vm_op_call_rel16', 'R16', 'call: push the return address, jump'),
    (0x07, 'vm_op_call_rel24', 'R24', 'call: push the return address, jump'),
    (0x08, 'vm_op_jump_rel8', 'R8', 'jump'),
    (0x09, 'vm_op_jump_rel16', 'R16', 'jump'),
    (0x0A, 'vm_op_jump_rel24', 'R24', 'jump'),
    (0x0B, 'vm_op_nop', '', 'no operation'),
    (0x0C, 'vm_op_nop', '', 'no operation'),
    (0x0D, 'vm_op_call_far', 'W', 'call through the code reference at W'),
    (0x0E, 'vm_op_nop', '', 'no operation'),
    (0x0F, 'vm_op_jump_far', 'W', 'jump through the code reference at W'),
    (0x10, 'vm_op_nop', '', 'no operation'),
    (0x11, 'vm_op_return', '', 'return: pop the program counter'),
    (0x12, 'vm_op_jump_if_false_rel8', 'R8', "jump when the accumulator's low 16 bits are 0"),
    (0x13, 'vm_op_jump_if_false_rel16', 'R16', "jump when the accumulator's low 16 bits are 0"),
    (0x14, 'vm_op_jump_if_false_rel24', 'R24', "jump when the accumulator's low 16 bits are 0"),
    (0x15, 'vm_op_jump_if_true_rel8', 'R8', "jump when the accumulator's low 16 bits are not 0"),
    (0x16, 'vm_op_jump_if_true_rel16', 'R16', "jump when the accumulator's low 16 bits are not 0"),
    (0x17, 'vm_op_jump_if_true_rel24', 'R24', "jump when the accumulator's low 16 bits are not 0"),
    (0x18, 'vm_op_jump_if_equal_rel8', 'R8', 'jump when accumulator and left slot agree in 16 bits'),
    (0x19, 'vm_op_jump_if_equal_rel16', 'R16', 'jump when accumulator and left slot agree in 16 bits'),
    (0x1A, 'vm_op_jump_if_equal_rel24', 'R24', 'jump when accumulator and left slot agree in 16 bits'),
    (0x1B, 'vm_op_jump_if_different_rel8', 'R8', 'jump when accumulator and left slot differ in 16 bits'),
    (0x1C, 'vm_op_jump_if_different_rel16', 'R16', 'jump when accumulator and left slot differ in 16 bits'),
    (0x1D, 'vm_op_jump_if_different_rel24', 'R24', 'jump when accumulator and left slot differ in 16 bits'),
    (0x1E, 'vm_op_let', 'E V', 'V := E'),
    (0x1F, 'vm_op_test', 'E', 'accumulator := E, its old value into the left slot'),
    (0x20, 'vm_op_add', 'E V', 'V += E (a string appends)'),
    (0x21, 'vm_op_subtract', 'E V', 'V -= E'),
    (0x22, 'vm_op_nop', '', 'no operation'),
    (0x23, 'vm_op_nop', '', 'no operation'),
    (0x24, 'con_op_print_number', 'E(int)', 'print the number on the console'),
    (0x25, 'con_op_print_literal', 'Z', 'print the inline text on the console'),
    (0x26, 'con_op_print_string', 'E(str)', 'print the string on the console (one code; A and B stay)'),
    (0x27, 'con_op_locate', 'E(int) E(int)', 'console cursor := (column, row)'),
    (0x28, 'con_op_set_column', 'E(int)', 'console cursor column := n'),
    (0x29, 'var_op_array_header', 'W UB(n-1) UB W n*D', 'array descriptor of W: dimensions, type, element length, sizes'),
    (0x2A, 'vm_op_nop', '', 'no operation'),
    (0x2B, 'vm_op_loop_rel8', 'R8 V', 'V -= 1; jump while V is not 0'),
    (0x2C, 'vm_op_loop_rel16', 'R16 V', 'V -= 1; jump while V is not 0'),
    (0x2D, 'vm_op_loop_rel24', 'R24 V', 'V -= 1; jump while V is not 0'),
    (0x2E, 'vm_op_switch_keys', 'E(int) UB(n-1) P n*{D R16}', 'keyed switch: jump through the entry whose key is the value'),
    (0x2F, 'vm_op_switch_table', 'E(int) UB(n-1) P D n*R16', 'table switch: jump through entry value + bias'),
    (0x30, 'vm_op_checkpoint_call_rel8', 'R8', 'unwind to the checkpoint, then call'),
    (0x31, 'vm_op_checkpoint_call_rel16', 'R16', 'unwind to the checkpoint, then call'),
    (0x32, 'vm_op_checkpoint_call_rel24', 'R24', 'unwind to the checkpoint, then call'),
    (0x33, 'vm_op_set_checkpoint', '', 'checkpoint := here, at this stack position'),
    (0x34, 'vm_op_skip_int_34', 'E(int)', 'evaluated and ignored'),
    (0x35, 'ent_op_sleep', 'E', 'put the entity of the handle to sleep'),
    (0x36, 'ent_op_set_period', 'E(int)', 'run period := ticks'),
    (0x37, 'anim_op_animate', 'O E(int) E(int) E(int) E(int) V', 'animate the array: item, speed, step flag, target'),
    (0x38, 'scr_op_move_camera', 'E E E', 'camera position += (x, y, z)'),
    (0x39, 'scr_op_set_camera', 'E E E', 'camera position := (x, y, z)'),
    (0x3A, 'scr_op_3d_display_off', '', 'present frames by copying'),
    (0x3B, 'scr_op_3d_display_on', '', 'present frames by page flipping'),
    (0x3C, 'ent_op_live_variant', 'E(str) V', 'start an entity of the named program; V := its handle'),
    (0x3D, 'res_op_unload', 'E(str) E(int)', 'unload the named program; its entities by mode'),
    (0x3E, 'ent_op_wake', 'E', 'wake the entity of the handle'),
    (0x3F, 'ent_op_sleep_self', '', 'sleep; in main code also yield'),
    (0x40, 'ent_op_live', 'E(str) V', 'start an entity of the named program; V := its handle'),
    (0x41, 'ent_op_kill', 'E', 'kill the entity of the handle, erasing its images'),
    (0x42, 'ent_op_yield', '', 'yield: the turn ends'),
    (0x43, 'ent_op_return_and_yield', '', 'return, then yield'),
    (0x44, 'ent_op_die', '', 'the running entity dies'),
    (0x45, 'res_op_load', 'E(str)', 'load the named program'),
    (0x46, 'scr_op_set_type', 'E(int)', 'screen type := n'),
    (0x47, 'scr_op_init', 'W', 'current screen := the screen at W, set up the first time'),
    (0x48, 'obj_op_put', 'O E(int)', 'put the item into the object array'),
    (0x49, 'obj_op_put_at', 'O E(int) E E E', 'put the item at (x, y, z)'),
    (0x4A, 'obj_op_delete', 'O', 'delete the objects, erasing their images'),
    (0x4B, 'obj_op_move', 'O E E E', 'object position += (dx, dy, dz)'),
    (0x4C, 'obj_op_set_self_position', 'E E E', 'own position := (x, y, z)'),
    (0x4D, 'obj_op_move_self', 'E E E', 'own position += (x, y, z)'),
    (0x4E, 'scr_op_show', 'W', 'show the screen at W'),
    (0x4F, 'scr_op_hide', 'W', 'hide the screen at W'),
    (0x50, 'vm_op_nop', '', 'no operation'),
    (0x51, 'obj_op_put_append', 'O E(int)', 'put the item after the records in use'),
    (0x52, 'obj_op_put_append_at', 'O E(int) E E E', 'put the item after the records in use, at (x, y, z)'),
    (0x53, 'col_op_test_move_item', 'E E E E(int) E(int) E(int) V', 'collide the item moved by (dx, dy, dz) in steps; V := first hit'),
    (0x54, 'col_op_test_to_item', '3*E(int) E(int) E(int) V', 'collide the item moved to the point; V := first hit'),
    (0x55, 'col_op_test_move_object', 'E E E E(int) E(int) O V', 'collide the object moved by (dx, dy, dz) in steps; V := first hit'),
    (0x56, 'col_op_test_to_object', '3*E(int) E(int) O V', 'collide the object moved to the point; V := first hit'),
    (0x57, 'col_op_next_result', 'V', 'V := the result at the cursor, then the cursor moves on'),
    (0x58, 'col_op_prev_result', 'V', 'the cursor moves back; V := that result'),
    (0x59, 'col_op_near_handle', 'E(int) E(int) V', 'the entity of the handle within the radius; V := first'),
    (0x5A, 'col_op_near_name', 'E(int) E(str) V', 'entities of the name within the radius; V := first'),
    (0x5B, 'col_op_near_kind', 'E(int) E(int) V', 'entities of the class within the radius; V := first'),
    (0x5C, 'col_op_near_handle', 'E(int) E(int) V', 'the entity of the handle within the radius; V := first'),
    (0x5D, 'col_op_near_name', 'E(int) E(str) V', 'entities of the name within the radius; V := first'),
    (0x5E, 'col_op_near_kind', 'E(int) E(int) V', 'entities of the class within the radius; V := first'),
    (0x5F, 'anim_op_animate_and_collide', 'E(int) O 4*E(int) V E(int) O V', 'animate as a trial and collide its motion; V := first hit'),
    (0x60, 'col_op_first_result', 'V', 'rewind the results; V := the first'),
    (0x61, 'ent_op_send_messages', 'UB(n-1) E n*E', 'post the n values to the entity of the handle'),
    (0x62, 'ent_op_accept_messages', '', 'accept messages'),
    (0x63, 'ent_op_refuse_messages', '', 'refuse messages and flush the queue'),
    (0x64, 'ent_op_message_handler_on', '', 'message handler on'),
    (0x65, 'ent_op_message_handler_off', '', 'message handler off'),
    (0x66, 'ent_op_flush_messages', '', 'flush the message queue'),
    (0x67, 'col_op_collect_all', '', 'the next search collects every match'),
    (0x68, 'pal_op_set', 'E(int)', 'install palette p'),
    (0x69, 'vm_op_skip_2_ints_69', '2*E(int)', 'evaluated and ignored'),
    (0x6A, 'vm_op_set_frame_period', 'E(int)', 'frame period := n'),
    (0x6B, 'vm_op_skip_5_ints_6b', '5*E(int)', 'evaluated and ignored'),
    (0x6C, 'vm_op_skip_4_ints_6c', '4*E(int)', 'evaluated and ignored'),
    (0x6D, 'vm_op_skip_4_ints_6d', '4*E(int)', 'evaluated and ignored'),
    (0x6E, 'anim_op_animate_root_motion', 'E(int) O 4*E(int) V', "animate, then move the entity by the root's motion"),
    (0x6F, 'var_op_copy_bytes', 'W W(n+1) n*UB', 'copy the n inline bytes into the variable at W'),
    (0x70, 'file_op_open', 'Z W | 0xFF E(str) E(int)', 'open the file with the mode'),
    (0x71, 'file_op_close', '', 'close the current file'),
    (0x72, 'file_op_create', 'UB E(str) E(int)', 'create the file with the attributes, then close it'),
    (0x73, 'file_op_delete', 'UB E(str)', 'delete the file'),
    (0x74, 'file_op_read_int', 'V', 'V := the next 4 bytes of the file, big-endian'),
    (0x75, 'file_op_write_int', 'E(int)', 'write the number as 4 bytes, big-endian'),
    (0x76, 'file_op_write_text', 'Z', 'write the inline text with its terminator'),
    (0x77, 'file_op_read_var', 'W D', 'read D bytes into the array at W, converted by type'),
    (0x78, 'file_op_write_var', 'W D', 'write D bytes of the array at W in file form'),
    (0x79, 'vm_op_skip_2_ints_79', '2*E(int)', 'evaluated and ignored'),
    (0x7A, 'vm_op_skip_2_ints_7a', '2*E(int)', 'evaluated and ignored'),
    (0x7B, 'vm_op_skip_2_ints_7b', '2*E(int)', 'evaluated and ignored'),
    (0x7C, 'vm_op_skip_2_ints_7c', '2*E(int)', 'evaluated and ignored'),
    (0x7D, 'con_op_set_ink', 'E(int)', 'console ink := colour'),
    (0x7E, 'vm_op_skip_2_ints_7e', '2*E(int)', 'evaluated and ignored'),
    (0x7F, 'vm_op_skip_2_ints_7f', '2*E(int)', 'evaluated and ignored'),
    (0x80, 'vm_op_store_unread_80', 'E(int)', 'evaluated and ignored'),
    (0x81, 'scr_op_set_scene', 'W', 'screen scene := the scene at W'),
    (0x82, 'vm_op_skip_2_ints_82', '2*E(int)', 'evaluated and ignored'),
    (0x83, 'obj_op_set_group', 'E', "the entity's group word := low 16 bits"),
    (0x84, 'key_op_show_pointer', '', 'show the mouse pointer'),
    (0x85, 'key_op_hide_pointer', '', 'hide the mouse pointer'),
    (0x86, 'key_op_read_pointer', 'V V V', 'V := mouse x, y, buttons'),
    (0x87, 'key_op_pointer_shape', 'E(int)', 'pointer image := image item n'),
    (0x88, 'key_op_move_pointer', 'E(int) E(int) E(int)', 'move the pointer to (x, y); the first value is unused'),
    (0x89, 'obj_op_set_angles', 'O 3*E(int)', 'object angles := (ax, ay, az)'),
    (0x8A, 'obj_op_turn', 'O 3*E(int)', 'object angles += (ax, ay, az)'),
    (0x8B, 'vm_op_nop', '', 'no operation'),
    (0x8C, 'col_op_test_move_item_ex', 'E(int) E E E E(int) E(int) E(int) 6*V', 'detailed test of the moved item; V := contact, angles, first hit'),
    (0x8D, 'col_op_test_move_object_ex', 'E(int) E E E E(int) E(int) O 6*V', 'detailed test of the moved object; V := contact, angles, first hit'),
    (0x8E, 'col_op_test_speed_item', 'E(int) E(int) E(int) V', 'collide the item moved by the speed; V := first hit'),
    (0x8F, 'col_op_test_speed_object', 'E(int) E(int) O V', 'collide the object moved by the speed; V := first hit'),
    (0x90, 'obj_op_apply_speed', '', 'own position += speed'),
    (0x91, 'obj_op_define_scene', 'W W(n) n*W', 'set up the scene at W with n words, and select it'),
    (0x92, 'obj_op_select_scene', 'W', "the entity's scene := the scene at W"),
    (0x93, 'col_op_find_in_scene', 'W V', 'entities of the scene at W; V := first'),
    (0x94, 'col_op_find_name', 'E(str) V', 'entities of the name; V := first'),
    (0x95, 'mus_op_play', '6*E(int)', 'play the music item: volume, fade-in, hold, fade-out'),
    (0x96, 'mus_op_fade', 'E(int)', 'fade the music out in n'),
    (0x97, 'mus_op_pass_to_stub', 'E(int)', 'evaluated, no effect'),
    (0x98, 'snd_op_set_volumes', '4*E(int)', 'mixer volumes: master, wave, CD, synth'),
    (0x99, 'obj_op_put_attr_toggle', '', 'put attribute ^= 1'),
    (0x9A, 'obj_op_put_attr_set', '', 'put attribute := 1'),
    (0x9B, 'obj_op_put_attr_clear', '', 'put attribute := 0'),
    (0x9C, 'col_op_find_all', 'V', 'every entity after the first; V := first'),
    (0x9D, 'snd_op_start', 'O 8*E(int)', 'start the sound item on the object'),
    (0x9E, 'snd_op_start_of_program', 'O E(str) 8*E(int)', 'start the sound item of the named program on the object'),
    (0x9F, 'vm_op_nop', '', 'no operation'),
    (0xA0, 'vm_op_nop', '', 'no operation'),
    (0xA1, 'snd_op_stop', 'O E(int)', "stop the object's sound (-1: every effect voice)"),
    (0xA2, 'col_op_pick_at_point', 'E(int) E(int) V', 'the object under the screen point; V := first'),
    (0xA3, 'col_op_test_item', 'E(int) E(int) V', 'collide the item where it stands; V := first hit'),
    (0xA4, 'col_op_test_object', 'E(int) O V', 'collide the object where it stands; V := first hit'),
    (0xA5, 'col_op_test_speed_object2', 'E(int) E(int) O V', 'collide the object moved by the speed, turns cleared'),
    (0xA6, 'obj_op_put_mirrored', 'O E(int)', 'put the item mirrored'),
    (0xA7, 'obj_op_put_mirrored_at', 'O E(int) E E E', 'put the item mirrored at (x, y, z)'),
    (0xA8, 'obj_op_put_main', 'O E(int)', "put the main program's item"),
    (0xA9, 'obj_op_put_main_at', 'O E(int) E E E', "put the main program's item at (x, y, z)"),
    (0xAA, 'obj_op_put_scaled', 'O 4*E(int)', 'put the item with flags, scale and bytes'),
    (0xAB, 'obj_op_put_scaled_at', 'O 4*E(int) E E E', 'put the item with flags, scale and bytes at (x, y, z)'),
    (0xAC, 'col_op_test_speed_item_ex', '4*E(int) 6*V', 'detailed test of the item moved by the speed'),
    (0xAD, 'obj_op_text_append_string', 'E(str)', 'append the string to the open text object'),
    (0xAE, 'vm_op_set_colour', '3*E(int)', 'evaluated, no effect'),
    (0xAF, 'vm_op_get_colour', 'V V V', 'V := three colour values'),
    (0xB0, 'con_op_input_number', 'V', 'V := a number typed on the console'),
    (0xB1, 'con_op_input_string', 'V', 'V := a line typed on the console'),
    (0xB2, 'ent_op_activate_by_distance', 'E(int)', 'freeze or wake the sensitive entities by distance'),
    (0xB3, 'ent_op_sensitive_on', '', 'sensitive on'),
    (0xB4, 'ent_op_sensitive_off', '', 'sensitive off'),
    (0xB5, 'fli_op_next_frame', 'E(int) V V', 'step the movie; V := frame, status'),
    (0xB6, 'ent_op_freeze', 'E', 'freeze the entity of the handle'),
    (0xB7, 'ent_op_unfreeze', 'E', 'unfreeze the entity of the handle'),
    (0xB8, 'obj_op_text_append_number', 'E(int)', 'append the number to the open text object'),
    (0xB9, 'obj_op_text_append_string_b9', 'E(str)', 'append the string to the open text object'),
    (0xBA, 'obj_op_set_font', 'E(int)', 'text font := n'),
    (0xBB, 'con_op_set_paper', 'E(int)', 'console paper := colour'),
    (0xBC, 'pal_op_fade_to_black', 'E(int)', 'fade to black in n'),
    (0xBD, 'vm_op_skip_2_ints_bd', '2*E(int)', 'evaluated and ignored'),
    (0xBE, 'pal_op_fade_to', 'E(int) E(int)', 'fade to palette p in n'),
    (0xBF, 'obj_op_open_text', 'O E E E E(int)', 'open a text object at (x, y, z)'),
    (0xC0, 'scr_op_set_centre', 'E(int) E(int)', 'screen centre := (x, y)'),
    (0xC1, 'scr_op_set_origin', 'E(int) E(int)', 'screen origin := (x, y)'),
    (0xC2, 'scr_op_set_size', 'E(int) E(int)', 'screen size := (w, h)'),
    (0xC3, 'scr_op_flags', 'E(int)', 'set or clear screen options'),
    (0xC4, 'scr_op_background', 'E(int)', 'background colour 0xRRGGBB, or -1 for none'),
    (0xC5, 'res_op_stream_by_distance', 'E(int) E(int)', 'unload or reload the sensitive entities by distance'),
    (0xC6, 'scr_op_set_camera_scale', 'E(int) E(int)', 'camera scale := the second value'),
    (0xC7, 'obj_op_set_flags', 'O E(int)', 'object flags by mask'),
    (0xC8, 'scr_op_link_object', 'E(int) A', 'render target := the variable A'),
    (0xC9, 'obj_op_put_blank', 'O 4*E(int) E E E', 'put a blank rectangle at (x, y, z)'),
    (0xCA, 'col_op_find_kind', 'E(int) V', 'entities of the class; V := first'),
    (0xCB, 'col_op_near_kind', 'E(int) E(int) V', 'entities of the class within the radius; V := first'),
    (0xCC, 'col_op_near_kind', 'E(int) E(int) V', 'entities of the class within the radius; V := first'),
    (0xCD, 'mus_op_set_instrument', '3*E(int)', 'instrument slot := (item, value)'),
    (0xCE, 'col_op_test_speed_object_ex', 'E(int) E(int) E(int) O 6*V', 'detailed test of the object moved by the speed'),
    (0xCF, 'ent_op_set_byte3', 'E(int)', "the entity's spare header byte := n"),
    (0xD0, 'obj_op_put_light', 'O 9*E(int) E E E', 'put a light at (x, y, z)'),
    (0xD1, 'scr_op_set_params6', '6*E(int)', 'evaluated and ignored'),
    (0xD2, 'scr_op_set_params8', '8*E(int)', 'evaluated and ignored'),
    (0xD3, 'vm_op_nop', '', 'no operation'),
    (0xD4, 'vm_op_nop', '', 'no operation'),
    (0xD5, 'col_op_walk_item', 'E(int) O 4*E(int) V E(int) O V E(int) E E 4*E(int) V V V', 'animate with the pivot, then walk the item by its motion'),
    (0xD6, 'col_op_walk_object', 'E(int) O 4*E(int) V E(int) O V E(int) E E 3*E(int) O V V V', 'animate with the pivot, then walk the object by its motion'),
    (0xD7, 'pal_op_set_base', 'E(int)', 'first palette index := n'),
    (0xD8, 'vm_op_skip_2_ints_d8', '2*E(int)', 'evaluated and ignored'),
    (0xD9, 'vm_op_skip_int_d9', 'E(int)', 'evaluated and ignored'),
    (0xDA, 'vm_op_skip_string_da', 'E(str)', 'evaluated and ignored'),
    (0xDB, 'obj_op_delete_no_erase', 'O', 'delete the objects, leaving their images'),
    (0xDC, 'obj_op_set_parent', 'O O', 'parent of the first object := the second'),
    (0xDD, 'obj_op_set_position', 'O E E E', 'object position := (x, y, z)'),
    (0xDE, 'ent_op_kill_no_erase', 'E', 'kill the entity of the handle, leaving its images'),
    (0xDF, 'scr_op_global_params_a', '6*E(int)', 'evaluated, no effect'),
    (0xE0, 'scr_op_global_params_b', '4*E(int)', 'evaluated, no effect'),
    (0xE1, 'col_op_result_info_low', 'V', "V := low word of the last result's info"),
    (0xE2, 'res_op_discard_image', 'E(int) E(int)', 'discard the image item'),
    (0xE3, 'obj_op_bitmap_define', 'A 7*E(int)', 'define the bitmap variable A'),
    (0xE4, 'obj_op_bitmap_rect', 'A 6*E(int)', 'rectangle of the bitmap variable A'),
    (0xE5, 'obj_op_bitmap_show', 'A O E E E', 'show the bitmap A as the object at (x, y, z)'),
    (0xE6, 'pal_op_save', 'E(int)', 'save the target palette into slot -1 or -2'),
    (0xE7, 'obj_op_invalidate_self', '', 'drop the own cached transform'),
    (0xE8, 'col_op_walk_speed_object', 'E(int) E E 3*E(int) O V V V', 'walk the object by the speed'),
    (0xE9, 'var_op_array_alloc', 'A', "allocate the array's storage"),
    (0xEA, 'var_op_array_free', 'A', "free the array's storage"),
    (0xEB, 'vm_op_nop', '', 'no operation'),
    (0xEC, 'vm_op_nop', '', 'no operation'),
    (0xED, 'obj_op_set_bytes_2e', 'O 3*E(int)', "the records' three script bytes := (a, b, c)"),
    (0xEE, 'pal_op_colour_tint', '5*E(int)', 'colour scale := the first three values'),
    (0xEF, 'scr_op_colour_tables', '12*E(int)', 'palette, fog and shade parameters; rebuild the colour tables'),
    (0xF0, 'obj_op_set_self_angles', '3*E(int)', 'own angles := (ax, ay, az)'),
    (0xF1, 'obj_op_turn_self', '3*E(int)', 'own angles += (ax, ay, az)'),
    (0xF2, 'scr_op_set_camera_angles', '3*E(int)', 'camera angles := (ax, ay, az)'),
    (0xF3, 'scr_op_turn_camera', '3*E(int)', 'camera angles += (ax, ay, az)'),
    (0xF4, 'scr_op_follow_entity', 'E E(int) E E E 3*E(int)', 'camera follows the entity of the handle with offsets'),
    (0xF5, 'scr_op_set_view_bounds', '6*E(int)', 'view bounds'),
    (0xF6, 'fli_op_start_item', '3*E(int) V', 'start the movie item; V := its last frame'),
    (0xF7, 'col_op_walk_speed_item', 'E(int) E E 4*E(int) V V V', 'walk the item by the speed'),
    (0xF8, 'vm_op_nop', '', 'no operation'),
    (0xF9, 'col_op_test_speed_item2', 'E(int) E(int) E(int) V', 'collide the item moved by the speed; V := first hit'),
    (0xFA, 'obj_op_apply_local_speed', '', 'own position += speed in the own frame'),
    (0xFB, 'obj_op_turn_self_to_point', 'E E E E(int) V V V', 'limited turn towards the point; V := angles, distance'),
    (0xFC, 'scr_op_pick_3d_at_point', '3*E(int) 6*V', 'nearest polygon under the screen point'),
    (0xFD, 'vm_op_nop', '', 'no operation'),
    (0xFE, 'scr_op_backdrop', '4*E(int)', 'backdrop picture: flags, item, value, scale'),
    (0xFF, 'obj_op_set_scale', 'O E(int)', 'object scale := n (256 = 1.0)'),
]

ESCAPE = [
    (0x00, 'vm_op_nop', '', 'no operation'),
    (0x01, 'snd_op_sounds_on', '', 'sound effects on'),
    (0x02, 'snd_op_sounds_off', '', 'sound effects off'),
    (0x03, 'mus_op_music_on', '', 'music on'),
    (0x04, 'mus_op_music_off', '', 'music off'),
    (0x05, 'fli_op_close', '', 'close the movie'),
    (0x06, 'fli_op_start_file', 'E(int) E(str) E(int) E(int) V', 'start the movie file; V := its last frame'),
    (0x07, 'obj_op_define_font', 'E(int) 7*E(int)', 'define font n'),
    (0x08, 'res_op_load_text', 'E(str)', 'load the named text'),
    (0x09, 'ent_op_after_handler_on', '', 'after handler on'),
    (0x0A, 'ent_op_after_handler_off', '', 'after handler off'),
    (0x0B, 'ent_op_before_handler_on', '', 'before handler on'),
    (0x0C, 'ent_op_before_handler_off', '', 'before handler off'),
    (0x0D, 'scr_op_projection', '5*E(int)', 'projection: three values, near, far'),
    (0x0E, 'vm_op_skip_object_esc0e', 'O', 'the object operand is read, nothing else'),
    (0x0F, 'vm_op_nop', '', 'no operation'),
    (0x10, 'scr_op_render_params', '11*E(int)', 'render flags and distances'),
    (0x11, 'scr_op_video_mode', '3*E(int)', 'switch the logical video mode'),
    (0x12, 'res_op_shape_material', '6*E(int)', 'change one material of a shape item'),
    (0x13, 'cd_op_command', '3*E(int) V', 'CD command (command, a, b); V := its result'),
    (0x14, 'vm_op_nop', '', 'no operation'),
    (0x15, 'obj_op_set_translucency', 'O E(int)', 'translucency of the records := n'),
    (0x16, 'scr_op_object_depth', 'O V', "V := the object's nearest depth on the screen"),
    (0x17, 'obj_op_to_world', 'O E E E V V V', "V := the object's point in world space"),
    (0x18, 'obj_op_to_object', 'O E E E O V V V', "V := the first object's point in the second's space"),
    (0x19, 'res_op_set_item_report', 'E(int) E(int)', "item's default report word := value"),
    (0x1A, 'res_op_set_item_class', 'E(int) E(int)', "item's default class word := value"),
    (0x1B, 'res_op_item_settings', '5*E(int)', 'item settings by kind and sub-code'),
    (0x1C, 'vm_op_nop', '', 'no operation'),
    (0x1D, 'vm_op_nop', '', 'no operation'),
    (0x1E, 'obj_op_bitmap_grab', 'A E(int) 8*E(int)', 'scaled copy of a screen rectangle into the bitmap A'),
    (0x1F, 'vm_op_skip_bitmap_esc1f', 'A 2*E(int)', 'operands read and ignored'),
    (0x20, 'fli_op_place', '5*E(int)', 'movie position and placement'),
    (0x21, 'vm_op_skip_4_ints_esc21', '4*E(int)', 'evaluated and ignored'),
    (0x22, 'obj_op_turn_to_vector', 'O 3*E(int) E(int) V V V', 'limited turn of the object towards the direction'),
    (0x23, 'obj_op_turn_to_point', 'O E E E E(int) V V V', 'limited turn of the object towards the point'),
    (0x24, 'res_op_load_picture', 'E(str) E(int)', 'load the named picture'),
    (0x25, 'obj_op_put_picture', 'O E(str) 3*E(int) E E E', 'put the named picture at (x, y, z)'),
    (0x26, 'save_op_save', 'E(int)', 'save the game state into the current file'),
    (0x27, 'save_op_load', 'E(int)', 'load the game state from the current file'),
    (0x28, 'obj_op_set_report', 'O E(int)', 'report word of the records := n'),
    (0x29, 'obj_op_set_class', 'O E(int)', 'class word of the records := n'),
    (0x2A, 'obj_op_bitmap_copy_rect', 'E(int) 4*E(int)', 'the rectangle goes to the renderer'),
    (0x2B, 'obj_op_set_colour_set', 'O E(int)', 'second texture of the records on or off'),
    (0x2C, 'net_op_connect', 'E(int) E(str) E(str) V', 'join a duel session; V := the local player'),
    (0x2D, 'net_op_disconnect', 'E(int)', 'leave the duel'),
    (0x2E, 'net_op_send', 'UB(n) E(int) (n+1)*E', 'send the n + 1 values to the player'),
    (0x2F, 'net_op_receive', 'UB(n) (n+2)*V', 'V := sender, then the words received'),
    (0x30, 'net_op_players', 'A V', 'the players into the array; V := their number'),
    (0x31, 'net_op_sessions', 'E(int) A V', "the provider's sessions into the array; V := their number"),
    (0x32, 'net_op_set_mode', 'E(int)', 'duel exchange mode := n'),
    (0x33, 'res_op_shape_material_by_id', '6*E(int)', "change the shape item's material of that id"),
    (0x34, 'anim_op_get_key', '4*E(int) 7*V', "V := an object's key at a frame"),
    (0x35, 'anim_op_count_key_frames', 'E(int) E(int) V', 'V := the key frames of an object of the item'),
    (0x36, 'scr_op_transform_cache', 'E(int)', 'between-frames transform cache on or off'),
    (0x37, 'vm_op_message_pass_mode', 'E(int)', 'message pass mode := n'),
    (0x38, 'net_op_providers', 'A V', 'the providers into the array; V := their number'),
    (0x39, 'obj_op_set_field_5c', 'O E(int) E(int)', 'shadow offset of the shapes := n'),
    (0x3A, 'obj_op_put_kind33', 'O E(int) E(int) E E E', 'put a collision sphere at (x, y, z)'),
    (0x3B, 'scr_op_colour_scale', '4*E(int)', 'screen colour scale'),
    (0x3C, 'obj_op_relative_angles', 'O 3*E(int) O V V V', "V := the angles in the second object's frame"),
    (0x3D, 'obj_op_place_self_on', 'O E(int) E E E 3*E(int)', 'own position and angles := on the object'),
    (0x3E, 'fli_op_play', 'E(int) E(str) E(str) 5*E(int) V', 'play a whole movie; V := the result'),
    (0x3F, 'snd_op_status', 'O V V', 'V := ticks left, ticks of one play'),
    (0x40, 'res_op_shape_bounds', 'E(int) E(int) 4*V', "V := the shape item's sphere centre and radius"),
    (0x41, 'anim_op_morph', '5*E(int)', 'blend two frames of shape items into the item'),
    (0x42, 'scr_op_set_listener', 'E(int) E E E E(int)', 'listener position and fall-off distance'),
    (0x43, 'var_op_array_alias', 'A W', 'the array becomes an alias of the variable at W'),
    (0x44, 'vm_op_bind_proc', 'W D S8', 'bind the code reference at W to the named program'),
    (0x45, 'file_op_read_bytes', 'W E(int)', 'read n bytes into the variable at W'),
    (0x46, 'file_op_write_bytes', 'W E(int)', 'write n bytes of the variable at W'),
    (0x47, 'col_op_result_info_high', 'V', "V := high word of the last result's info"),
]

EXPR = [
    (0x00, 'expr_const_byte', 'B', 'the signed byte'),
    (0x02, 'expr_const_word', 'W', 'the signed word'),
    (0x04, 'expr_const_string', 'Z', 'the text, into A'),
    (0x06, 'expr_load_local_short', 'W', 'local short variable'),
    (0x08, 'expr_load_local_int', 'W', 'local int variable'),
    (0x0A, 'expr_load_local_string', 'W', 'local string variable, into A'),
    (0x0C, 'expr_load_local_string_elem', 'W', 'local string element, into A'),
    (0x0E, 'expr_load_local_short_elem', 'W', 'local short element'),
    (0x10, 'expr_load_local_int_elem', 'W', 'local int element'),
    (0x12, 'expr_load_local_long', 'W', 'local long variable'),
    (0x14, 'expr_load_local_long_elem', 'W', 'local long element'),
    (0x16, 'expr_load_global_long', 'W', 'global long variable'),
    (0x18, 'expr_load_global_long_elem', 'W', 'global long element'),
    (0x1A, 'expr_load_remote_long', 'W W', 'remote long variable (checked)'),
    (0x1C, 'expr_load_remote_long_elem', 'W W', 'remote long element'),
    (0x1E, 'expr_load_global_short', 'W', 'global short variable'),
    (0x20, 'expr_load_global_int', 'W', 'global int variable'),
    (0x22, 'expr_load_global_string', 'W', 'global string variable, into A'),
    (0x24, 'expr_load_global_string_elem', 'W', 'global string element, into A'),
    (0x26, 'expr_load_global_short_elem', 'W', 'global short element'),
    (0x28, 'expr_load_global_int_elem', 'W', 'global int element'),
    (0x2A, 'expr_load_remote_short', 'W W', 'remote short variable (checked)'),
    (0x2C, 'expr_load_remote_int', 'W W', 'remote int variable (checked)'),
    (0x2E, 'expr_load_remote_string', 'W W', 'remote string variable, into A'),
    (0x30, 'expr_load_remote_string_elem', 'W W', 'remote string element, into A'),
    (0x32, 'expr_load_remote_short_elem', 'W W', 'remote short element'),
    (0x34, 'expr_load_remote_int_elem', 'W W', 'remote int element'),
    (0x36, 'expr_pop_left', '', 'as a right operand: the left operand from the value stack'),
    (0x38, 'expr_begin', 'n*E 0x3A', 'compound: codes up to the 3A that closes it'),
    (0x3A, 'expr_end', '', 'ends the innermost compound'),
    (0x3C, 'expr_const_long', 'D', 'the dword, as an integer'),
    (0x3E, 'expr_local_string_elem_addr', 'W', 'locates a local string element; loads nothing'),
    (0x40, 'expr_push', '', 'push the accumulator'),
    (0x42, 'expr_and', 'E', 'L and R, bitwise'),
    (0x44, 'expr_or', 'E', 'L or R, bitwise'),
    (0x46, 'expr_xor', 'E', 'L xor R, bitwise'),
    (0x48, 'expr_eqv', 'E', 'not (L xor R)'),
    (0x4A, 'expr_eq', 'E', 'L = R'),
    (0x4C, 'expr_ne', 'E', 'L <> R'),
    (0x4E, 'expr_le', 'E', 'L <= R'),
    (0x50, 'expr_ge', 'E', 'L >= R'),
    (0x52, 'expr_lt', 'E', 'L < R'),
    (0x54, 'expr_gt', 'E', 'L > R'),
    (0x56, 'expr_add', 'E', 'L + R'),
    (0x58, 'expr_sub', 'E', 'L - R'),
    (0x5A, 'expr_mod', 'E', 'int(L) mod int(R)'),
    (0x5C, 'expr_div', 'E', 'L / int(R)'),
    (0x5E, 'expr_mul', 'E', 'L * R'),
    (0x60, 'expr_neg', '', '- accumulator'),
    (0x62, 'expr_abs', '', 'absolute value'),
    (0x64, 'expr_random', '', 'random number below n'),
    (0x66, 'expr_sign', '', '-1, 0 or 1 by the sign'),
    (0x68, 'expr_not', '', 'bitwise complement'),
    (0x6A, 'expr_last_key', '', 'the last key pressed'),
    (0x6C, 'expr_key_down', '', '1 when key n is down'),
    (0x6E, 'expr_joystick', '', 'the state of stick n'),
    (0x70, 'expr_random_seeded', '', 'random number below 64n from the popped seed'),
    (0x72, 'expr_receive_message', '', 'the next message value, 0 when none'),
    (0x74, 'expr_key_modifiers', '', 'the shift and control key flags'),
    (0x76, 'expr_system_query', '', 'the answer to system query n'),
    (0x78, 'expr_const_100', '', '100'),
    (0x7A, 'expr_wait_key', '', 'waits for a key; its code'),
    (0x7C, 'expr_left', '', 'the first n characters of the popped string'),
    (0x7E, 'expr_right', '', 'the last n characters of the popped string'),
    (0x80, 'expr_mid', '', 'n characters of the popped string from the popped start'),
    (0x82, 'expr_len', '', 'the length of A'),
    (0x84, 'expr_asc', '', 'the first byte of A'),
    (0x86, 'expr_str', '', 'the decimal text of n'),
    (0x88, 'expr_concat', 'E(str)', 'A := B followed by A'),
    (0x8A, 'expr_str_eq', 'E(str)', 'B = A'),
    (0x8C, 'expr_str_ne', 'E(str)', 'B <> A'),
    (0x8E, 'expr_str_le', 'E(str)', 'B <= A'),
    (0x90, 'expr_str_ge', 'E(str)', 'B >= A'),
    (0x92, 'expr_str_lt', 'E(str)', 'B < A'),
    (0x94, 'expr_str_gt', 'E(str)', 'B > A'),
    (0x96, 'expr_push_string', '', 'push string A'),
    (0x98, 'expr_pop_left_string', '', 'as a right string operand: the left string from the value stack'),
    (0x9A, 'expr_val', '', "the number A's text starts with"),
    (0x9C, 'expr_file_exists', '', '-1 when the file named by A exists'),
    (0x9E, 'expr_chr', '', 'the one-character string of n'),
    (0xA0, 'expr_drive', '', 'drive query for the letter n'),
    (0xA2, 'expr_key_layout', '', 'the keyboard layout number'),
    (0xA4, 'expr_cpu_speed', '', 'the processor speed index'),
    (0xA6, 'expr_zero', '', '0'),
    (0xA8, 'expr_config', '', 'the configuration word'),
    (0xAA, 'expr_text_line', '', 'line n of a section of a loaded text'),
    (0xAC, 'expr_frame_rate', '', 'the frame rate'),
    (0xAE, 'expr_alive', '', 'the handle when it names a living entity, else 0'),
    (0xB0, 'expr_sqrt', '', 'square root of int(n)'),
    (0xB2, 'expr_cos', '', 'popped r times the cosine of the angle'),
    (0xB4, 'expr_sin', '', 'popped r times the sine of the angle'),
    (0xB6, 'expr_tan', '', 'popped r times the tangent of the angle'),
    (0xB8, 'expr_atan', '', 'arctangent of y / popped x'),
    (0xBA, 'expr_key_queue_get', '', 'the oldest word of the key queue'),
    (0xBC, 'expr_empty_string', '', 'the empty string'),
    (0xBE, 'expr_ticks', '', 'the tick clock'),
    (0xC0, 'expr_randomize', '', 'the old seed; seed := n unless it is raw -1'),
    (0xC2, 'expr_file_size', '', 'the size of the file named by A'),
    (0xC4, 'expr_key_layout_char', '', 'the character n for the keyboard layout'),
    (0xC6, 'expr_idiv', 'E', 'int(L) / int(R)'),
]

# (code, store routine, add routine, operands, destination)
DEST = [
    (0x06, 'var_store_local_short', 'var_add_local_short', 'W', 'local short'),
    (0x08, 'var_store_local_int', 'var_add_local_int', 'W', 'local int'),
    (0x0A, 'var_store_local_string', 'var_add_local_string', 'W', 'local string'),
    (0x0C, 'var_store_local_string_elem', 'var_add_local_string_elem', 'W', 'local string element'),
    (0x0E, 'var_store_local_short_elem', 'var_add_local_short_elem', 'W', 'local short element'),
    (0x10, 'var_store_local_int_elem', 'var_add_local_int_elem', 'W', 'local int element'),
    (0x12, 'var_store_local_long', 'var_add_local_long', 'W', 'local long'),
    (0x14, 'var_store_local_long_elem', 'var_add_local_long_elem', 'W', 'local long element'),
    (0x16, 'var_store_global_long', 'var_add_global_long', 'W', 'global long'),
    (0x18, 'var_store_global_long_elem', 'var_add_global_long_elem', 'W', 'global long element'),
    (0x1A, 'var_store_remote_long', 'var_add_remote_long', 'W W', 'remote long (checked)'),
    (0x1C, 'var_store_remote_long_elem', 'var_add_remote_long_elem', 'W W', 'remote long element'),
    (0x1E, 'var_store_global_short', 'var_add_global_short', 'W', 'global short'),
    (0x20, 'var_store_global_int', 'var_add_global_int', 'W', 'global int'),
    (0x22, 'var_store_global_string', 'var_add_global_string', 'W', 'global string'),
    (0x24, 'var_store_global_string_elem', 'var_add_global_string_elem', 'W', 'global string element'),
    (0x26, 'var_store_global_short_elem', 'var_add_global_short_elem', 'W', 'global short element'),
    (0x28, 'var_store_global_int_elem', 'var_add_global_int_elem', 'W', 'global int element'),
    (0x2A, 'var_store_remote_short', 'var_add_remote_short', 'W W', 'remote short (checked)'),
    (0x2C, 'var_store_remote_int', 'var_add_remote_int', 'W W', 'remote int (checked)'),
    (0x2E, 'var_store_remote_string', 'var_add_remote_string', 'W W', 'remote string'),
    (0x30, 'var_store_remote_string_elem', 'var_add_remote_string_elem', 'W W', 'remote string element'),
    (0x32, 'var_store_remote_short_elem', 'var_add_remote_short_elem', 'W W', 'remote short element'),
    (0x34, 'var_store_remote_int_elem', 'var_add_remote_int_elem', 'W W', 'remote int element'),
    (0x36, 'var_store_push', 'var_store_push', '', 'push the value onto the value stack'),
    (0x38, 'var_store_compound', 'var_add_compound', 'n*E 0x3A V', 'compound destination'),
    (0x3A, 'expr_end', 'expr_end', '', 'the compound terminator; not a destination'),
]
# fmt: on

# A definition: the name and its parameter list at the start of a line,
# after a return type (or alone at the margin, the type on the line above),
# not followed by the semicolon of a declaration.
_DEF = re.compile(
    r"^(?P<lead>[ \t]*)(?P<pre>(?:\[\[[^\]]*\]\][ \t]*)?(?:[A-Za-z_][\w:<>]*[ \t]*[*&]*[ \t]+)*)"
    r"(?P<name>[A-Za-z_]\w*)[ \t]*\(",
    re.M,
)
_NOT_TYPES = {"return", "else", "case", "throw", "new", "delete", "goto", "co_return", "co_yield", "sizeof", "typedef"}
_COMMENTS_AND_STRINGS = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def _blank(m):
    # Comments and literals keep their line breaks, so that lines stay lines.
    return re.sub(r"[^\n]", " ", m.group(0))


def _after_parameters(text, i):
    """The first character after the parameter list that opens at text[i]."""
    depth = 0
    for j in range(i, len(text)):
        if text[j] == "(":
            depth += 1
        elif text[j] == ")":
            depth -= 1
            if depth == 0:
                rest = text[j + 1 :].lstrip()
                return rest[:1]
    return ""


def defined_names(text, wanted):
    text = _COMMENTS_AND_STRINGS.sub(_blank, text)
    found = set()
    for m in _DEF.finditer(text):
        name = m.group("name")
        if name not in wanted:
            continue
        words = m.group("pre").split()
        if not words and m.group("lead"):
            continue  # an indented call
        if any(w.strip("*&") in _NOT_TYPES for w in words):
            continue
        if _after_parameters(text, m.end() - 1) in (";", ",", ")"):
            continue  # a declaration, or a call inside an expression
        found.add(name)
    return found


def defined_routines(root, wanted):
    names = set()
    for folder in SOURCE_FOLDERS:
        for f in sorted((root / folder).rglob("*")):
            if f.suffix in (".cpp", ".h") and f.is_file():
                names |= defined_names(f.read_text(errors="replace"), wanted)
    return names


def _rows(entries, width):
    """Aligns the cells of each row; the comment is the last cell."""
    lines = []
    for cells, comment in entries:
        text = " ".join(cell.ljust(w) for cell, w in zip(cells, width))
        lines.append(f"    {text}  // {comment}" if comment else f"    {text.rstrip()}")
    return "\n".join(lines)


def _table(rows, defined, fallback):
    """rows: (code, routine, sig, meaning) -> aligned C++ rows of OpRow."""
    cells = []
    for code, name, sig, meaning in rows:
        fn = name if name in defined else fallback
        cells.append(([f"/* {code:02X} */", f"{{{fn},", f'"{name}",', f'"{sig}"}},'], meaning))
    width = [max(len(c[0][i]) for c in cells) for i in range(4)]
    return _rows(cells, width)


def _declarations(names):
    return "\n".join(f"void {n}(Kernel&);" for n in sorted(names))


def _header_comment(first):
    lines = [*textwrap.wrap(first, 96), "", *NOTATION.splitlines(), "",
             "Written by tools/optables.py from its code map at build time."]
    return "\n".join(("// " + l).rstrip() for l in lines)


def _column(type_, size, name, rows, row, pick):
    return (f"constinit const std::array<{type_}, {size}> {name} =\n"
            f"    op_column({rows}, [](const {row}& r) {{ return {pick}; }});")


def _source(comment, includes, declared, tables, columns):
    """A table source: the routines' declarations, the rows, the arrays taken from them."""
    rows = "\n\n".join(f"constexpr {t} {n}[] = {{\n{body}\n}};" for t, n, body in tables)
    return f"""{_header_comment(comment)}
{chr(10).join(f'#include "{i}"' for i in includes)}

namespace orvane {{

{_declarations(declared)}

namespace {{

{rows}

}}  // namespace

{chr(10).join(columns)}

}}  // namespace orvane
"""


def _check(table, count, step=1, start=0):
    codes = [r[0] for r in table]
    assert codes == list(range(start, start + count * step, step)), "codes out of order or missing"


def generate(defined):
    """The generated files, by name."""
    _check(MAIN, 256)
    _check(ESCAPE, 72)
    _check(EXPR, 100, 2)
    _check(DEST, 27, 2, 6)
    out = {}

    out["opcode_map.h"] = f"""{_header_comment("The rows of the kernel's code maps and the operands of each code.")}
#pragma once

#include <array>
#include <cstddef>

#include "kernel/vm.h"

namespace orvane {{

// One code: its routine, the routine's name and the code's operands.
struct OpRow {{
    OpRoutine fn;
    const char* name;
    const char* sig;
}};

// One destination code: its store and add routines and its operands.
struct DestRow {{
    OpRoutine store;
    const char* store_name;
    OpRoutine add;
    const char* add_name;
    const char* sig;
}};

// One column of a map, as the array the dispatch indexes.
template <class Row, std::size_t N, class Pick>
constexpr auto op_column(const Row (&rows)[N], Pick pick) {{
    std::array<decltype(pick(rows[0])), N> out{{}};
    for (std::size_t i = 0; i < N; ++i) out[i] = pick(rows[i]);
    return out;
}}

extern const std::array<const char*, 256> kMainSigs;
extern const std::array<const char*, 72> kEscapeSigs;
extern const std::array<const char*, 100> kExprSigs;
extern const std::array<const char*, 27> kDestSigs;

}}  // namespace orvane
"""

    entry = "OpEntry{{r.{0}, r.{1}}}"
    out["opcodes.cpp"] = _source(
        "The opcode map: the main table, one routine per byte, and the escape table reached "
        "through main 01. Codes without an operation run vm_op_nop and read no operand; codes "
        "whose operation has no effect in this version run vm_op_not_built, which says so once and "
        "consumes nothing.",
        ["kernel/opcode_map.h", "kernel/vm.h"],
        {n for _, n, _, _ in MAIN + ESCAPE} & defined,
        [("OpRow", "kMainRows", _table(MAIN, defined, "vm_op_not_built")),
         ("OpRow", "kEscapeRows", _table(ESCAPE, defined, "vm_op_not_built"))],
        [_column("OpEntry", 256, "kMainOps", "kMainRows", "OpRow", entry.format("fn", "name")),
         _column("const char*", 256, "kMainSigs", "kMainRows", "OpRow", "r.sig"),
         _column("OpEntry", 72, "kEscapeOps", "kEscapeRows", "OpRow", entry.format("fn", "name")),
         _column("const char*", 72, "kEscapeSigs", "kEscapeRows", "OpRow", "r.sig")])

    out["expr_table.cpp"] = _source(
        "The expression codes, index = code / 2. An operator's E is the one code that follows it, "
        "whose value is the right operand R; L is the left-operand slot.",
        ["kernel/expr.h", "kernel/opcode_map.h"],
        {n for _, n, _, _ in EXPR} & defined,
        [("OpRow", "kExprRows", _table(EXPR, defined, "expr_not_built"))],
        [_column("OpEntry", 100, "kExprOps", "kExprRows", "OpRow", entry.format("fn", "name")),
         _column("const char*", 100, "kExprSigs", "kExprRows", "OpRow", "r.sig")])

    cells = []
    for code, store, add, sig, what in DEST:
        st = store if store in defined else "var_not_built"
        ad = add if add in defined else "var_not_built"
        cells.append(([f"/* {code:02X} */", f"{{{st},", f'"{store}",', f"{ad},", f'"{add}",', f'"{sig}"}},'], what))
    width = [max(len(c[0][i]) for c in cells) for i in range(6)]
    out["var_table.cpp"] = _source(
        "The destination codes, slot = (code - 6) / 2: the store table and the add table name the "
        "same variables; the remote codes take the handle variable W, then the variable W.",
        ["kernel/expr.h", "kernel/opcode_map.h", "kernel/var.h"],
        ({s for _, s, _, _, _ in DEST} | {a for _, _, a, _, _ in DEST}) & defined,
        [("DestRow", "kDestRows", _rows(cells, width))],
        [_column("OpEntry", 27, "kStoreOps", "kDestRows", "DestRow", entry.format("store", "store_name")),
         _column("OpEntry", 27, "kAddOps", "kDestRows", "DestRow", entry.format("add", "add_name")),
         _column("const char*", 27, "kDestSigs", "kDestRows", "DestRow", "r.sig")])
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out", type=pathlib.Path, help="directory for the generated files")
    ap.add_argument("--root", type=pathlib.Path, default=ROOT, help="the source tree to search for routines")
    args = ap.parse_args()
    wanted = {n for _, n, _, _ in MAIN + ESCAPE + EXPR}
    wanted |= {s for _, s, _, _, _ in DEST} | {a for _, _, a, _, _ in DEST}
    defined = defined_routines(args.root, wanted)
    args.out.mkdir(parents=True, exist_ok=True)
    for name, text in generate(defined).items():
        path = args.out / name
        # Unchanged files keep their time, so that nothing is recompiled.
        if not path.exists() or path.read_text() != text:
            path.write_text(text)


if __name__ == "__main__":
    main()
