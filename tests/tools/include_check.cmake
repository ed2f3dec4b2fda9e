# The include check on a copy of the tree with one planted violation at a
# time: the unchanged copy passes, and each kind of violation fails with its
# own message. RULES is the build's rules file (written from
# cmake/layers.cmake), ROOT the source tree, OUT a scratch folder.
file(STRINGS ${RULES} rules REGEX "^file\\|")
set(files "")
foreach(rule ${rules})
  string(REPLACE "|" ";" f "${rule}")
  list(GET f 1 src)
  list(APPEND files ${src})
endforeach()

set(copy ${OUT}/include_check_tree)
function(fresh_copy)
  file(REMOVE_RECURSE ${copy})
  foreach(src ${files})
    get_filename_component(dir ${copy}/${src} DIRECTORY)
    file(COPY ${ROOT}/${src} DESTINATION ${dir})
  endforeach()
endfunction()

function(check expect_ok what)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DROOT=${copy} -DRULES=${RULES} "-DPLATFORM=^(SDL|GL/|EGL/|KHR/)" -DSTAMP=${OUT}/include_check_test.stamp
            -P ${ROOT}/cmake/check_includes.cmake
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(expect_ok)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${what}: the check failed:\n${err}")
    endif()
  else()
    if(rc EQUAL 0)
      message(FATAL_ERROR "${what}: the check passed")
    endif()
    if(NOT err MATCHES "${ARGV2}")
      message(FATAL_ERROR "${what}: the check did not say \"${ARGV2}\":\n${err}")
    endif()
  endif()
endfunction()

fresh_copy()
check(TRUE "the tree as it is")

# file | line planted at its top | what the check must say
set(cases
  "engine/sprite.cpp|#include \"host/winmain.h\"|engine/sprite.cpp \\(orvane_game\\) includes \"host/winmain.h\" of orvane_host"
  "kernel/vm.h|#include \"softbuild/soft.h\"|kernel/vm.h \\(orvane_game\\) includes \"softbuild/soft.h\" of orvane_softbuild"
  "sound/mixer.cpp|#include \"platform/sound_buffer.h\"|includes \"platform/sound_buffer.h\" of orvane_platform"
  "kernel/screen.cpp|#include <SDL.h>|kernel/screen.cpp \\(orvane_game\\) includes <SDL.h>: only platform/"
  "host/display.cpp|#include <SDL_video.h>|host/display.cpp \\(orvane_host\\) includes <SDL_video.h>: only platform/"
  "host/display.cpp|#include <GL/glcorearb.h>|host/display.cpp \\(orvane_host\\) includes <GL/glcorearb.h>: only platform/"
  "host/winmain.cpp|#include <EGL/egl.h>|host/winmain.cpp \\(orvane_host\\) includes <EGL/egl.h>: only platform/"
  "kernel/file.cpp|#include <unistd.h>|includes <unistd.h>: the game includes only the C\\+\\+ library's headers"
  "host/display.cpp|#include \"host/hwg.h\"|host/display.cpp \\(orvane_host\\) includes \"host/hwg.h\" of orvane_hwg"
  "host/hwg.cpp|#include \"softbuild/soft.h\"|host/hwg.cpp \\(orvane_hwg\\) includes \"softbuild/soft.h\" of orvane_softbuild"
  "setup/setup_record.cpp|#include \"kernel/kernel.h\"|setup/setup_record.cpp \\(orvane_setup\\) includes \"kernel/kernel.h\" of orvane_game"
  "core/memory.cpp|#include \"kernel/vm.h\"|core/memory.cpp \\(orvane_core\\) includes \"kernel/vm.h\" of orvane_game"
  "tests/support/test_host.cpp|#include \"softbuild/soft.h\"|\\(orvane_test_support\\) includes \"softbuild/soft.h\""
  "softbuild/start_main.cpp|#include \"host/hwg.h\"|softbuild/start_main.cpp \\(_start\\) includes \"host/hwg.h\" of orvane_hwg"
  "kernel/obj.cpp|#include \"nowhere/thing.h\"|includes \"nowhere/thing.h\", no library's header"
)
foreach(c ${cases})
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 src)
  list(GET f 1 line)
  list(GET f 2 expect)
  file(READ ${ROOT}/${src} text)
  file(WRITE ${copy}/${src} "${line}\n${text}")
  check(FALSE "${line} in ${src}" "${expect}")
  file(WRITE ${copy}/${src} "${text}")
endforeach()
file(REMOVE_RECURSE ${copy})
