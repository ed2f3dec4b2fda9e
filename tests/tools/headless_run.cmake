# run_headless(WANT ARGS...): runs orvane-headless with ARGS and fails unless
# it exits 0, reports nothing and ends its output with the line WANT. Lines
# listed in QUIET_LINES (what a build says once of what it leaves out) may
# stand on standard error.
function(run_headless want)
  execute_process(COMMAND ${RUNNER} ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "orvane-headless exited ${rc}: ${err}")
  endif()
  if(NOT out MATCHES "${want}\n$")
    message(FATAL_ERROR "unexpected output: ${out}")
  endif()
  foreach(line IN LISTS QUIET_LINES)
    string(REPLACE "${line}\n" "" err "${err}")
  endforeach()
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "unexpected reports: ${err}")
  endif()
endfunction()

# compare_lines(EXPECTED GOT WHAT): fails at the first line of the file GOT
# that differs from the file EXPECTED, or when their counts differ.
function(compare_lines expected got what)
  file(STRINGS ${expected} want)
  file(STRINGS ${got} have)
  list(LENGTH want want_n)
  list(LENGTH have have_n)
  if(NOT want_n EQUAL have_n)
    message(FATAL_ERROR "${have_n} frames written to ${got}, ${want_n} expected")
  endif()
  foreach(line IN ZIP_LISTS have want)
    if(NOT line_0 STREQUAL line_1)
      message(FATAL_ERROR "${what} differ from ${got}: \"${line_0}\", expected \"${line_1}\"")
    endif()
  endforeach()
endfunction()
