# Runs orvane-headless on the saving sample: the load brings the saved score
# (42.0 = raw 0xA80) back over the changed one and the keeper handles
# message 7 once; the damaged copy is refused with one report and the game
# plays on (AFTER = 1.0) to main's death.
execute_process(COMMAND ${RUNNER} ${SAMPLE} --frames 100 --globals ${OUT}/saving_globals.bin
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "frames: 6 stopped: left\n$")
  message(FATAL_ERROR "orvane-headless: ${rc} ${out} ${err}")
endif()
string(REGEX MATCHALL "Error 13:read" reports "${err}")
list(LENGTH reports count)
if(NOT count EQUAL 1 OR NOT err MATCHES "saved game refused: ")
  message(FATAL_ERROR "the damaged copy: ${err}")
endif()
file(READ ${OUT}/saving_globals.bin values OFFSET 256 LIMIT 12 HEX)
if(NOT values STREQUAL "800a00004000000040000000")
  message(FATAL_ERROR "score, restored and after read ${values}")
endif()
