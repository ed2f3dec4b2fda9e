# Starts _hwg in a copy of the movies sample under SDL's offscreen video and
# its disk audio driver: the game plays its movies to the end, and the file
# the driver writes holds the whole movie's sound, not silence.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(COPY ${SAMPLE}/ DESTINATION ${OUT}/game)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=ORVANE_ALERT
                        SDL_VIDEODRIVER=offscreen LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=disk
                        SDL_DISKAUDIOFILE=${OUT}/sound.raw SDL_DISKAUDIODELAY=0 XDG_RUNTIME_DIR=${OUT} ${HWG}
                WORKING_DIRECTORY ${OUT}/game TIMEOUT 60 OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${OUT}/game/_error.txt log)
# SDL's disk driver says on standard error that it is one; nothing else may.
string(REGEX REPLACE "CRITICAL: [^\n]*\n" "" rest "${err}")
string(REPLACE "[${OUT}/sound.raw].\n" "" rest "${rest}")
if(NOT rc EQUAL 0 OR NOT rest STREQUAL "" OR NOT log MATCHES "kernel left after frames: 43\n")
  message(FATAL_ERROR "the movies sample: ${rc} ${err} ${log}")
endif()
if(NOT EXISTS ${OUT}/sound.raw)
  message(FATAL_ERROR "the disk audio driver wrote nothing")
endif()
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
