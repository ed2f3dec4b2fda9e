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
file(STRINGS ${EXPECTED} want)
file(STRINGS ${OUT}/${NAME}.hashes got)
list(LENGTH want want_n)
list(LENGTH got got_n)
if(NOT want_n EQUAL got_n)
  message(FATAL_ERROR "${got_n} frames hashed, ${want_n} expected")
endif()
set(before "")
foreach(line IN ZIP_LISTS got want)
  if(NOT line_0 STREQUAL line_1)
    message(FATAL_ERROR "frame hashes differ from ${OUT}/${NAME}.hashes: \"${line_0}\", expected \"${line_1}\"")
  endif()
  string(REGEX REPLACE "^[0-9]+ " "" hash "${line_0}")
  if(MOVING AND hash STREQUAL before)
    message(FATAL_ERROR "frame \"${line_0}\" presented the picture of the frame before")
  endif()
  set(before "${hash}")
endforeach()

# A PNG of the 640 x 480 screen.
file(READ ${OUT}/${NAME}.png head LIMIT 24 HEX)
if(NOT head MATCHES "^89504e470d0a1a0a" OR NOT head MATCHES "00000280000001e0$")
  message(FATAL_ERROR "the picture is not a 640 x 480 PNG: ${head}")
endif()
