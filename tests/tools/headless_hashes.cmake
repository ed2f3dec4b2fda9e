# Runs orvane-headless on the sample NAME and compares the hash of each frame
# it presented with the checked-in ones; the picture it writes is the
# logical screen's. The run must end with the line WANT; with MOVING set,
# something moves in every frame. A change meant to alter what a sample
# shows writes new hashes with
#   build/release/tools/orvane-headless build/release/samples/NAME --hashes tests/tools/data/NAME.hashes
# (and docs/NAME.png with --screen).
include(${CMAKE_CURRENT_LIST_DIR}/headless_run.cmake)
run_headless("${WANT}" ${SAMPLE} --screen ${OUT}/${NAME}.png --hashes ${OUT}/${NAME}.hashes)

# The first frame that differs, with both hashes.
compare_lines(${EXPECTED} ${OUT}/${NAME}.hashes "frame hashes")
if(MOVING)
  file(STRINGS ${OUT}/${NAME}.hashes got)
  set(before "")
  foreach(line IN LISTS got)
    string(REGEX REPLACE "^[0-9]+ " "" hash "${line}")
    if(hash STREQUAL before)
      message(FATAL_ERROR "frame \"${line}\" presented the picture of the frame before")
    endif()
    set(before "${hash}")
  endforeach()
endif()

# A PNG of the 640 x 480 screen.
file(READ ${OUT}/${NAME}.png head LIMIT 24 HEX)
if(NOT head MATCHES "^89504e470d0a1a0a" OR NOT head MATCHES "00000280000001e0$")
  message(FATAL_ERROR "the picture is not a 640 x 480 PNG: ${head}")
endif()
