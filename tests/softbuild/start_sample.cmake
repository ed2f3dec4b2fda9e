# Starts _start in a copy of the 3-D sample game under SDL's dummy video and
# audio drivers, with no display: started without argument it plays the
# game itself to its end and exits 0. Started with S and renderer 8, with
# _hwg beside it, it starts _hwg (with no argument, in the game directory)
# and exits 0 at once; _hwg then plays the game to its end. Without any _hwg
# the alert asks, and OK plays the game here.
function(run dir)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=ORVANE_ALERT
                          SDL_VIDEODRIVER=${VIDEO} LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy
                          XDG_RUNTIME_DIR=${OUT} ${ALERT} ${ARGN}
                  WORKING_DIRECTORY ${dir} TIMEOUT 60 OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(rc ${rc} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/bin ${OUT}/alone)
file(COPY ${SAMPLE}/ DESTINATION ${OUT}/game)
file(COPY ${START} ${HWG} DESTINATION ${OUT}/bin)
file(COPY ${START} DESTINATION ${OUT}/alone)

# --help tells when it starts another build, and plays nothing.
execute_process(COMMAND ${START} --help WORKING_DIRECTORY ${OUT}/alone TIMEOUT 20
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "^usage: _start \\[I\\|C\\|S\\]"
   OR NOT out MATCHES "renderer \\(after T\\) is 2 to 8" OR EXISTS ${OUT}/alone/_error.txt)
  message(FATAL_ERROR "_start --help: ${rc} ${out} ${err}")
endif()

set(VIDEO dummy)
run(${OUT}/game ${OUT}/bin/_start)
file(READ ${OUT}/game/_error.txt log)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT log MATCHES "kernel left after frames: 40\n"
   OR log MATCHES "llvmpipe")
  message(FATAL_ERROR "_start without argument: ${rc} ${err} ${log}")
endif()

# No _hwg anywhere it may be looked for: the alert, and OK plays here.
set(ALERT ORVANE_ALERT=ok)
run(${OUT}/game ${OUT}/alone/_start S)
file(READ ${OUT}/game/_error.txt log)
if(NOT rc EQUAL 0 OR NOT err MATCHES "ORVANE MESSAGE: ERROR: 3D accelerator not found\n"
   OR NOT log MATCHES "kernel left after frames: 40\n")
  message(FATAL_ERROR "_start S without _hwg: ${rc} ${err} ${log}")
endif()

# _hwg beside it: started, and _start ends before the game has run.
set(ALERT "")
set(VIDEO offscreen)
file(REMOVE ${OUT}/game/_error.txt)
run(${OUT}/game ${OUT}/bin/_start S)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "_start S: ${rc} ${err}")
endif()
set(log "")
foreach(i RANGE 300)
  if(EXISTS ${OUT}/game/_error.txt)
    file(READ ${OUT}/game/_error.txt log)
    if(log MATCHES "kernel left after frames: 40\n")
      break()
    endif()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
endforeach()
# Only _hwg's device says what it found.
if(NOT log MATCHES "kernel left after frames: 40\n" OR NOT log MATCHES "tex formats=")
  message(FATAL_ERROR "_hwg started by _start S: ${log}")
endif()
