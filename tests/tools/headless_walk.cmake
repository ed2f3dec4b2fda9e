# Runs orvane-headless on the walk sample and checks its globals from 0x100:
# 35 frames along +y and 29 along +x; stopped by the wall (report 5) at
# (0, 102, 6) in whole units, up the step of 6; halted by the edge with the
# marker -2 at (84, 102, 6), its probe still touching the floor's edge at
# x 80; the walker's done flag.
include(${CMAKE_CURRENT_LIST_DIR}/headless_run.cmake)
run_headless("frames: 65 stopped: left" ${SAMPLE} --frames 200 --globals ${OUT}/walk_globals.bin)
file(READ ${OUT}/walk_globals.bin got OFFSET 256 LIMIT 40 HEX)
set(want "23001d000000000080190000800100000500000000150000801900008001000080ffffff01000000")
if(NOT got STREQUAL want)
  message(FATAL_ERROR "globals read ${got}, want ${want}")
endif()
