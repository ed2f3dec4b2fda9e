# Runs orvane-headless on the sample game and checks what it printed and the
# globals it wrote: three counters counted to ten each and sent their counts
# to main, one message a turn (total 30.0 = raw 0x780).
include(${CMAKE_CURRENT_LIST_DIR}/headless_run.cmake)
run_headless("frames: 13 stopped: left" ${SAMPLE} --frames 100 --globals ${OUT}/globals.bin)
file(SIZE ${OUT}/globals.bin size)
if(NOT size EQUAL 512)
  message(FATAL_ERROR "globals file has ${size} bytes")
endif()
file(READ ${OUT}/globals.bin total OFFSET 256 LIMIT 6 HEX)
if(NOT total STREQUAL "800700000300")
  message(FATAL_ERROR "total and finished count read ${total}")
endif()

# The frames can run out first.
execute_process(COMMAND ${RUNNER} ${SAMPLE} --frames 4 OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "frames: 4 stopped: frames\n$")
  message(FATAL_ERROR "short run: ${rc} ${out}")
endif()

# A directory without "main" fails with the report's text, printed once.
file(MAKE_DIRECTORY ${OUT}/nomain)
execute_process(COMMAND ${RUNNER} ${OUT}/nomain ERROR_VARIABLE err RESULT_VARIABLE rc)
string(REGEX MATCHALL "open : main.io" reports "${err}")
list(LENGTH reports count)
if(rc EQUAL 0 OR NOT count EQUAL 1 OR NOT err MATCHES "Error 1:open : main.io")
  message(FATAL_ERROR "missing main: ${rc} ${err}")
endif()
