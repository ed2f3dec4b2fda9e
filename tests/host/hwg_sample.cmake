# Starts _hwg in a copy of the sample game under SDL's offscreen video (its
# 3-D device on Mesa's software renderer) and dummy audio, with no display:
# the game runs to its end, its 3-D device logs what it found, and _hwg
# exits 0; without "_start.cdp"
# the alert goes to standard error and is answered OK (or, when the setting
# says ABORT, ends the process with a status that is not 0).
function(play dir setting)
  set(env ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=ORVANE_ALERT
      SDL_VIDEODRIVER=offscreen LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR=${OUT})
  if(setting)
    list(APPEND env ORVANE_ALERT=${setting})
  endif()
  execute_process(COMMAND ${env} ${HWG} WORKING_DIRECTORY ${dir} TIMEOUT 60
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(rc ${rc} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  file(READ ${dir}/_error.txt log)
  set(log "${log}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

# --help tells the two files and the letters, and plays nothing.
file(MAKE_DIRECTORY ${OUT}/help)
execute_process(COMMAND ${HWG} --help WORKING_DIRECTORY ${OUT}/help TIMEOUT 20
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "^usage: _hwg \\[I\\|C\\|S\\]"
   OR NOT out MATCHES "_start.stp  the configuration" OR NOT out MATCHES "_start.cdp  the CD directory"
   OR NOT out MATCHES "I \\(installing\\)" OR EXISTS ${OUT}/help/_error.txt)
  message(FATAL_ERROR "_hwg --help: ${rc} ${out} ${err}")
endif()

# The sample as built carries the setup program's files: _hwg plays it where
# it lies, and nothing is asked.
file(COPY ${SAMPLE}/ DESTINATION ${OUT}/as_built)
play(${OUT}/as_built "")
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT log MATCHES "kernel left after frames: 13\n")
  message(FATAL_ERROR "the sample as built: ${rc} ${err} ${log}")
endif()

# Without main.io the report waits for a key; standard error and the log
# have said why before it.
file(MAKE_DIRECTORY ${OUT}/no_main)
file(COPY ${SAMPLE}/_start.stp ${SAMPLE}/_start.cdp DESTINATION ${OUT}/no_main)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy
                        SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR=${OUT} ${HWG}
                WORKING_DIRECTORY ${OUT}/no_main TIMEOUT 5 OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${OUT}/no_main/_error.txt log)
if(NOT err MATCHES "_hwg: main.io is not in the game directory .*no_main"
   OR NOT log MATCHES "main.io is not in the game directory .*no_main")
  message(FATAL_ERROR "no main.io: ${rc} ${err} ${log}")
endif()

file(COPY ${SAMPLE}/ DESTINATION ${OUT}/game)
file(WRITE ${OUT}/game/_start.stp "RCVVSSP4J2M1KQT8C3")
file(WRITE ${OUT}/game/_start.cdp "cd")
file(WRITE ${OUT}/game/_error.txt "the last run's log")

play(${OUT}/game "")
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "_hwg exited ${rc}: ${err}")
endif()
if(log MATCHES "last run" OR NOT log MATCHES "^wininit ok\n\r" OR NOT log MATCHES "inikey ok\n\r"
   OR NOT log MATCHES "kernel left after frames: 13\n")
  message(FATAL_ERROR "unexpected log: ${log}")
endif()
foreach(line "llvmpipe[^\n]* -- [^\n]*Core Profile" "tex formats=4\n" "texture 8bit OK\n" "texture 4444 OK\n"
        ">>>Free texture memory=16777216\n" "vramlow=0\n")
  if(NOT log MATCHES "${line}")
    message(FATAL_ERROR "no device line \"${line}\" in: ${log}")
  endif()
endforeach()
if(log MATCHES "Creation of IDirect3D2")
  message(FATAL_ERROR "no 3-D device: ${log}")
endif()
if(NOT EXISTS ${OUT}/OrvaneStart.lock)
  message(FATAL_ERROR "no start mapping in ${OUT}")
endif()

file(REMOVE ${OUT}/game/_start.cdp)
play(${OUT}/game "")
if(NOT rc EQUAL 0 OR NOT err MATCHES "ORVANE MESSAGE: Game directory not found!\nPlease abort"
   OR NOT err MATCHES "answered OK" OR NOT log MATCHES "kernel left after frames: 13")
  message(FATAL_ERROR "missing CD path: ${rc} ${err} ${log}")
endif()

play(${OUT}/game abort)
if(rc EQUAL 0 OR NOT err MATCHES "answered ABORT" OR log MATCHES "kernel left")
  message(FATAL_ERROR "aborted alert: ${rc} ${err} ${log}")
endif()
