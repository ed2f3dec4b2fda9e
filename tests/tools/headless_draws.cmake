# Runs orvane-headless on the sample NAME with --draws and compares its
# lines (for each frame, each 3-D screen's rooms walked and polygons handed
# to its back end) with the checked-in ones. The run must exit 0, report
# nothing and end its output with the line WANT. A change meant to alter
# what the sample draws writes new lines with
#   build/release/tools/orvane-headless build/release/samples/NAME --draws tests/tools/data/NAME.draws
include(${CMAKE_CURRENT_LIST_DIR}/headless_run.cmake)
run_headless("${WANT}" ${SAMPLE} --draws ${OUT}/${NAME}.draws)
compare_lines(${EXPECTED} ${OUT}/${NAME}.draws "draws")
