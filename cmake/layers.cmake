# The libraries, what each may link, and so what each may include. One
# table: a library may link only the libraries on its line, and a file of a
# library may include only headers of that library or of one it reaches
# through its links. Both are checked: the links when CMake configures, the
# includes at every build (cmake/check_includes.cmake), so a violation stops
# the configure or the build step.
#
#   core <- game (kernel/, engine/, sound/) <- host <- hwg -> _hwg
#                                                  <- softbuild -> _start
#   core <- hostbase <- host;  hostbase <- setup (no game code) -> _setup
#   platform <- host, hwg, softbuild, setup: only platform/ includes SDL and GL
#   platform <- platform_test (the tests' desktop and devices; no program)
#   game, hostbase, platform <- test_support <- test_soft (+ softbuild), test_hwg (+ hwg)
#   test_hwg, softbuild <- orvane-headless (what either program links, and
#   not the software build's test support)
set(orvane_links_orvane_core "")
set(orvane_links_orvane_platform "")
set(orvane_links_orvane_platform_test orvane_platform)
set(orvane_links_orvane_game orvane_core)
set(orvane_links_orvane_hostbase orvane_core orvane_platform)
set(orvane_links_orvane_host orvane_game orvane_hostbase orvane_platform)
set(orvane_links_orvane_hwg orvane_host orvane_platform)
set(orvane_links_orvane_softbuild orvane_host orvane_platform)
set(orvane_links_orvane_setup orvane_hostbase orvane_platform)
set(orvane_links__hwg orvane_hwg)
set(orvane_links__start orvane_softbuild)
set(orvane_links__setup orvane_setup)
set(orvane_links_orvane_test_support orvane_game orvane_hostbase orvane_platform)
set(orvane_links_orvane_test_soft orvane_test_support orvane_softbuild)
set(orvane_links_orvane_test_hwg orvane_test_support orvane_hwg)
set(orvane_links_orvane-headless orvane_test_hwg orvane_softbuild)

# Where each library's headers lie: every header in its folders, but for the
# ones another library of the same folder claims by name.
set(orvane_headers_orvane_core core/*.h)
set(orvane_headers_orvane_platform_test platform/test_events.h)
set(orvane_headers_orvane_platform platform/*.h)
set(orvane_headers_orvane_game kernel/*.h engine/*.h sound/*.h)
set(orvane_headers_orvane_hostbase host/cp437.h host/dos.h host/setup_file.h host/setup_read.h)
set(orvane_headers_orvane_hwg host/hwg.h)
set(orvane_headers_orvane_host host/*.h)
set(orvane_headers_orvane_softbuild softbuild/*.h)
set(orvane_headers_orvane_setup setup/*.h)
set(orvane_headers_orvane_test_support tests/support/*.h)

# What no part of the setup program may reach, however indirectly; what the
# accelerated program may not reach, and the software program; what their
# headless stand-in may not.
set(orvane_game_code orvane_game orvane_host orvane_hwg orvane_softbuild)
set(orvane_soft_code orvane_softbuild orvane_test_soft)
set(orvane_hwg_code orvane_hwg orvane_test_hwg)

# Headers of the platform's own libraries (SDL, OpenGL and EGL): only
# platform/ includes them.
set(orvane_platform_headers "^(SDL|GL/|EGL/|KHR/)")
# The game's files include the C++ library's headers and nothing else of
# the system's (no POSIX, no platform header): their names have no suffix.
set(orvane_game_system_headers "^[a-z_0-9]+$")

set(orvane_checked_libs orvane_core orvane_platform orvane_platform_test orvane_game orvane_hostbase orvane_host orvane_hwg
    orvane_softbuild orvane_setup _hwg _start _setup orvane_test_support orvane_test_soft orvane_test_hwg orvane-headless)

function(orvane_direct_links lib out)
  set(deps "")
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(d ${lib} ${prop})
    if(d)
      list(APPEND deps ${d})
    endif()
  endforeach()
  list(FILTER deps INCLUDE REGEX "^(orvane_|orvane-|_hwg$|_start$)")
  list(REMOVE_DUPLICATES deps)
  set(${out} ${deps} PARENT_SCOPE)
endfunction()

# Every library `top` reaches through its links, itself included.
function(orvane_closure top out)
  set(todo ${top})
  set(seen "")
  while(todo)
    list(POP_FRONT todo lib)
    if(lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    orvane_direct_links(${lib} deps)
    list(APPEND todo ${deps})
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails when `top` reaches any of `banned`, however indirectly.
function(orvane_check_closure top banned who)
  orvane_closure(${top} seen)
  foreach(lib ${seen})
    if(lib IN_LIST banned)
      message(FATAL_ERROR "layers: ${who} reaches ${lib}")
    endif()
  endforeach()
endfunction()

# The sources of a target, as paths from the top of the tree; an interface
# library's are the ones it hands its users.
function(orvane_target_sources lib out)
  set(result "")
  get_target_property(dir ${lib} SOURCE_DIR)
  foreach(prop SOURCES INTERFACE_SOURCES)
    get_target_property(srcs ${lib} ${prop})
    if(NOT srcs)
      continue()
    endif()
    foreach(src ${srcs})
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${dir}/${src}")
      endif()
      cmake_path(NORMAL_PATH src)
      # Generated files (in the build tree, which may lie inside the source
      # tree) are the generators' to keep in order.
      if(src MATCHES "^${PROJECT_SOURCE_DIR}/" AND NOT src MATCHES "^${PROJECT_BINARY_DIR}/")
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
        list(APPEND result ${rel})
      endif()
    endforeach()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(orvane_check_layers)
  foreach(lib ${orvane_checked_libs})
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "layers: no library ${lib}")
    endif()
    orvane_direct_links(${lib} deps)
    foreach(dep ${deps})
      if(NOT dep IN_LIST orvane_links_${lib})
        message(FATAL_ERROR "layers: ${lib} links ${dep}, which is not below it (cmake/layers.cmake)")
      endif()
    endforeach()
  endforeach()
  orvane_check_closure(orvane_setup "${orvane_game_code}" "the setup program")
  orvane_check_closure(_setup "${orvane_game_code}" "the setup program")
  orvane_check_closure(_hwg "${orvane_soft_code}" "the accelerated build")
  orvane_check_closure(_hwg orvane_platform_test "the accelerated build")
  orvane_check_closure(_start "${orvane_hwg_code}" "the software build")
  orvane_check_closure(_start orvane_platform_test "the software build")
  orvane_check_closure(orvane-headless orvane_test_soft "the headless runner")
  orvane_write_include_rules()
endfunction()

# Writes the include check's rules: which library owns each header pattern
# (names first, then folders), and for each checked file its library, the
# libraries it reaches, and the system headers it may include.
function(orvane_write_include_rules)
  set(lines "")
  set(named "")
  set(folders "")
  foreach(lib ${orvane_checked_libs})
    foreach(pattern ${orvane_headers_${lib}})
      if(pattern MATCHES "\\*")
        list(APPEND folders "owner|${pattern}|${lib}")
      else()
        list(APPEND named "owner|${pattern}|${lib}")
      endif()
    endforeach()
  endforeach()
  list(APPEND lines ${named} ${folders})
  set(checked_files "")
  foreach(lib ${orvane_checked_libs})
    orvane_closure(${lib} reach)
    string(REPLACE ";" "," reach_csv "${reach}")
    set(system ".*")
    if(lib STREQUAL "orvane_game" OR lib STREQUAL "orvane_core")
      set(system "${orvane_game_system_headers}")
    endif()
    set(platform_ok 0)
    if(lib STREQUAL "orvane_platform" OR lib STREQUAL "orvane_platform_test")
      set(platform_ok 1)
    endif()
    orvane_target_sources(${lib} srcs)
    foreach(pattern ${orvane_headers_${lib}})
      file(GLOB hdrs RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${pattern})
      list(APPEND srcs ${hdrs})
    endforeach()
    foreach(src ${srcs})
      if(src MATCHES "\\.(cpp|h)$" AND NOT src IN_LIST checked_files)
        list(APPEND checked_files ${src})
        list(APPEND lines "file|${src}|${lib}|${reach_csv}|${system}|${platform_ok}")
      endif()
    endforeach()
  endforeach()
  string(REPLACE ";" "\n" text "${lines}")
  file(WRITE ${PROJECT_BINARY_DIR}/include_rules.txt "${text}\n")

  list(TRANSFORM checked_files PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE deps)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/include_check.stamp
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DRULES=${PROJECT_BINARY_DIR}/include_rules.txt
            "-DPLATFORM=${orvane_platform_headers}" -DSTAMP=${PROJECT_BINARY_DIR}/include_check.stamp
            -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${deps} ${PROJECT_BINARY_DIR}/include_rules.txt ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes against cmake/layers.cmake"
    VERBATIM)
  add_custom_target(include_check ALL DEPENDS ${PROJECT_BINARY_DIR}/include_check.stamp)
  # Nothing is compiled before its includes are found in order.
  foreach(lib ${orvane_checked_libs})
    get_target_property(type ${lib} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      add_dependencies(${lib} include_check)
    endif()
  endforeach()
endfunction()
