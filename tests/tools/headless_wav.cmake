# Runs orvane-headless on the sample NAME with its sound written as a WAV
# file and compares the file's SHA-256 with the checked-in one. The run must
# end with the line WANT. A change meant to alter what a sample plays writes
# the new hash with
#   build/release/tools/orvane-headless build/release/samples/NAME --frames 300 --ticks 3 --wav /tmp/NAME.wav
#   sha256sum /tmp/NAME.wav | cut -d' ' -f1 > tests/tools/data/NAME.wav.sha256
include(${CMAKE_CURRENT_LIST_DIR}/headless_run.cmake)
run_headless("${WANT}" ${SAMPLE} --frames 300 --ticks 3 --wav ${OUT}/${NAME}.wav)
file(SHA256 ${OUT}/${NAME}.wav got)
file(STRINGS ${EXPECTED} want LIMIT_COUNT 1)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "the sound of ${NAME} differs: ${OUT}/${NAME}.wav has SHA-256 ${got}, expected ${want}")
endif()
