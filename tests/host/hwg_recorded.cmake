# run_hwg_recorded(FRAMES [ENV...]): copies SAMPLE into OUT/game and starts
# HWG there under SDL's offscreen video and its disk audio driver, writing
# OUT/sound.raw, with the ENV settings added; fails unless the game exits 0,
# says nothing but the driver's own lines, its log shows the kernel leaving
# after FRAMES frames and the driver wrote its file.
function(run_hwg_recorded frames)
  file(REMOVE_RECURSE ${OUT})
  file(MAKE_DIRECTORY ${OUT})
  file(COPY ${SAMPLE}/ DESTINATION ${OUT}/game)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=ORVANE_ALERT
                          SDL_VIDEODRIVER=offscreen LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=disk
                          SDL_DISKAUDIOFILE=${OUT}/sound.raw XDG_RUNTIME_DIR=${OUT} ${ARGN} ${HWG}
                  WORKING_DIRECTORY ${OUT}/game TIMEOUT 60 OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(READ ${OUT}/game/_error.txt log)
  # SDL's disk driver says on standard error that it is one; nothing else may.
  string(REGEX REPLACE "CRITICAL: [^\n]*\n" "" rest "${err}")
  string(REPLACE "[${OUT}/sound.raw].\n" "" rest "${rest}")
  if(NOT rc EQUAL 0 OR NOT rest STREQUAL "" OR NOT log MATCHES "kernel left after frames: ${frames}\n")
    message(FATAL_ERROR "${SAMPLE}: ${rc} ${err} ${log}")
  endif()
  if(NOT EXISTS ${OUT}/sound.raw)
    message(FATAL_ERROR "the disk audio driver wrote nothing")
  endif()
endfunction()
