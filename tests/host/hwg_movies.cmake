# Starts _hwg in a copy of the movies sample under SDL's offscreen video and
# its disk audio driver: the game plays its movies to the end, and the file
# the driver writes holds the whole movie's sound, not silence.
include(${CMAKE_CURRENT_LIST_DIR}/hwg_recorded.cmake)
run_hwg_recorded(43 SDL_DISKAUDIODELAY=0)
# The movie's sound is 48 frames of 735 sample pairs at 6,000 at most: its
# loud samples (beyond 2,000 either way) are among the recorded ones.
execute_process(COMMAND ${PYTHON} -c "
import array, sys
a = array.array('h')
with open(sys.argv[1], 'rb') as f:
    a.frombytes(f.read())
print(sum(1 for v in a if 2000 < abs(v) <= 6100))
" ${OUT}/sound.raw OUTPUT_VARIABLE loud OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE prc)
if(NOT prc EQUAL 0 OR loud LESS 30000)
  message(FATAL_ERROR "the recorded sound has ${loud} loud samples; the movie's own 70,560 samples hold about 47,000")
endif()
