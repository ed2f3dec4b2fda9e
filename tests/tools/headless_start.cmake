# Runs orvane-headless as _start on the 3-D sample and compares the hash of
# each frame it presented (its palette indexes and the palette applied) with
# the checked-in ones; the picture it writes is an indexed 640 x 480 PNG.
# When what the software build draws changes, new hashes are written with
#   build/release/tools/orvane-headless build/release/samples/scene --program _start --hashes tests/tools/data/start_scene.hashes
include(${CMAKE_CURRENT_LIST_DIR}/headless_run.cmake)
run_headless("${WANT}" ${SAMPLE} --program _start --screen ${OUT}/start_scene.png --hashes ${OUT}/start_scene.hashes)
compare_lines(${EXPECTED} ${OUT}/start_scene.hashes "frame hashes")
# A 640 x 480 PNG of 8-bit palette indexes (colour type 3).
file(READ ${OUT}/start_scene.png head LIMIT 26 HEX)
if(NOT head MATCHES "^89504e470d0a1a0a" OR NOT head MATCHES "00000280000001e00803$")
  message(FATAL_ERROR "the picture is not an indexed 640 x 480 PNG: ${head}")
endif()
