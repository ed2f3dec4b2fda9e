# run_headless(WANT ARGS...): runs orvane-headless with ARGS and fails unless
# it exits 0, reports nothing and ends its output with the line WANT.
function(run_headless want)
  execute_process(COMMAND ${RUNNER} ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "orvane-headless exited ${rc}: ${err}")
  endif()
  if(NOT out MATCHES "${want}\n$")
    message(FATAL_ERROR "unexpected output: ${out}")
  endif()
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "unexpected reports: ${err}")
  endif()
endfunction()
