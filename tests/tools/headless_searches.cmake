# Runs orvane-headless on the searches sample and checks its globals from
# 0x100: the next place 5; the first guard's handle 0x1E0; 3 scouts by name,
# 2 guards by class, 2 in Scene 2; 2 scouts within 15 units and 3 within 25;
# the sleeper ran 3 turns (its first, then two after it was woken), the
# drifter 3 (its first, then two after its reload); the sleeper's last word
# received: main's handle 0xE0.
include(${CMAKE_CURRENT_LIST_DIR}/headless_run.cmake)
run_headless("frames: 7 stopped: left" ${SAMPLE} --frames 50 --globals ${OUT}/searches_globals.bin)
file(READ ${OUT}/searches_globals.bin got OFFSET 256 LIMIT 26 HEX)
set(want "05000000e00100000300020002000200030003000300e0000000")
if(NOT got STREQUAL want)
  message(FATAL_ERROR "globals read ${got}, want ${want}")
endif()
