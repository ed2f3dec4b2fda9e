# Two runs of orvane-headless play the duel sample on 127.0.0.1, one at
# three times the other's frame rate: both make for the same session at
# once (one makes it, the other joins), and both end with the same globals,
# the agreed frame rates and the random numbers added up alike.
set(ENV{ORVANE_DUEL_ADDRESS} 127.0.0.1)
set(ENV{ORVANE_DUEL_PORT} ${PORT})
set(ENV{ORVANE_DUEL_STALL_MS} 3000)
file(REMOVE ${OUT}/duel_a.bin ${OUT}/duel_b.bin)
# The two commands run side by side; the first one's output goes nowhere.
execute_process(
  COMMAND ${RUNNER} ${SAMPLE} --frames 500000 --ticks 1 --globals ${OUT}/duel_a.bin
  COMMAND ${RUNNER} ${SAMPLE} --frames 500000 --ticks 3 --globals ${OUT}/duel_b.bin
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULTS_VARIABLE rcs TIMEOUT 120)
if(NOT rcs STREQUAL "0;0" OR NOT out MATCHES "stopped: left\n$")
  message(FATAL_ERROR "duel runs: ${rcs}\n${out}\n${err}")
endif()
file(SHA256 ${OUT}/duel_a.bin a)
file(SHA256 ${OUT}/duel_b.bin b)
if(NOT a STREQUAL b)
  message(FATAL_ERROR "the two players' globals differ")
endif()
# 60 agreed rates were added up (the players' own estimates differ), and
# random numbers drawn.
file(READ ${OUT}/duel_a.bin rates OFFSET 264 LIMIT 4 HEX)
file(READ ${OUT}/duel_a.bin randoms OFFSET 268 LIMIT 4 HEX)
file(READ ${OUT}/duel_a.bin me OFFSET 256 LIMIT 4 HEX)
if(rates STREQUAL "00000000" OR randoms STREQUAL "00000000" OR NOT me STREQUAL "00000000")
  message(FATAL_ERROR "totals: rates ${rates} randoms ${randoms} player ${me}")
endif()
message(STATUS "rates ${rates} randoms ${randoms}")
