# Starts _hwg in a copy of the sounds sample under SDL's offscreen video and
# its disk audio driver: the game plays its sounds to the end, and the file
# the driver writes holds them, in both channels, not silence.
include(${CMAKE_CURRENT_LIST_DIR}/hwg_recorded.cmake)
run_hwg_recorded(136 SDL_DISKAUDIODELAY=0)
execute_process(COMMAND ${PYTHON} -c "
import array, sys
a = array.array('h')
with open(sys.argv[1], 'rb') as f:
    a.frombytes(f.read())
print(sum(1 for v in a[0::2] if abs(v) > 1000), sum(1 for v in a[1::2] if abs(v) > 1000))
" ${OUT}/sound.raw OUTPUT_VARIABLE loud OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE prc)
# Played headless, the same game's sound has about 23,000 samples beyond
# 1,000 on the left and 9,000 on the right; at a real device's pace its
# loops play on for longer, so only a floor is checked.
separate_arguments(counts UNIX_COMMAND "${loud}")
list(GET counts 0 left)
list(GET counts 1 right)
if(NOT prc EQUAL 0 OR left LESS 5000 OR right LESS 5000)
  message(FATAL_ERROR "the recorded sound has ${left} loud samples on the left and ${right} on the right")
endif()
