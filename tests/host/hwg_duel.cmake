# Two _hwg play the duel sample against each other on one machine, each in
# a copy of it, under SDL's offscreen video and dummy audio: one makes the
# session, the other joins it, both play their 60 synchronised frames to
# the end and exit 0.
file(REMOVE_RECURSE ${OUT})
foreach(p a b)
  file(COPY ${SAMPLE}/ DESTINATION ${OUT}/${p})
  file(MAKE_DIRECTORY ${OUT}/${p}/run)
  set(run_${p} ${CMAKE_COMMAND} -E chdir ${OUT}/${p} ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
      --unset=ORVANE_ALERT SDL_VIDEODRIVER=offscreen LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy
      XDG_RUNTIME_DIR=${OUT}/${p}/run ORVANE_DUEL_ADDRESS=127.0.0.1 ORVANE_DUEL_PORT=${PORT}
      ORVANE_DUEL_STALL_MS=3000 ${HWG})
endforeach()
execute_process(COMMAND ${run_a} COMMAND ${run_b} TIMEOUT 120 OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULTS_VARIABLE rcs)
file(READ ${OUT}/a/_error.txt log_a)
file(READ ${OUT}/b/_error.txt log_b)
if(NOT rcs STREQUAL "0;0" OR NOT log_a MATCHES "kernel left after frames: [0-9]+\n"
   OR NOT log_b MATCHES "kernel left after frames: [0-9]+\n")
  message(FATAL_ERROR "two _hwg: ${rcs}\n${err}\n--- a\n${log_a}\n--- b\n${log_b}")
endif()
