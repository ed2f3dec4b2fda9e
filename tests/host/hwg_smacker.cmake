# Starts _hwg in a copy of the Smacker sample under SDL's offscreen video and
# its disk audio driver: the game plays its movie to the end, and the file
# the driver writes holds the movie's chord at the movie's volume (0x4CCC of
# full level), not silence.
include(${CMAKE_CURRENT_LIST_DIR}/hwg_recorded.cmake)
# At the pace of a real device, so that the movie's clock and the sound's
# agree.
run_hwg_recorded(2)
# The chord is 6,000 at its peaks, played at 0x4CCC / 0x8000 of it (3,600)
# through the wave line, which the game sets to 127 of 128 at its start:
# 3,571. Of its 43,650 pairs about 27,200 a channel are beyond 2,000 either
# way; nothing goes past 3,610.
execute_process(COMMAND ${PYTHON} -c "
import array, sys
a = array.array('h')
with open(sys.argv[1], 'rb') as f:
    a.frombytes(f.read())
left = sum(1 for v in a[0::2] if 2000 < abs(v) <= 3610)
right = sum(1 for v in a[1::2] if 2000 < abs(v) <= 3610)
print(min(left, right), max(abs(v) for v in a) if a else 0)
" ${OUT}/sound.raw OUTPUT_VARIABLE counts OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE prc)
separate_arguments(counts)
list(GET counts 0 loud)
list(GET counts 1 peak)
if(NOT prc EQUAL 0 OR loud LESS 26000 OR peak GREATER 3610 OR peak LESS 3560)
  message(FATAL_ERROR "the recorded sound has ${loud} loud samples in its quieter channel, peak ${peak}; the movie's sound holds about 27,200 in each")
endif()
