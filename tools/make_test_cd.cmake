# Writes the test CD: the counting sample's game files, the accelerated
# build's program as the game's [EXE], the setup program, a "_start.exe"
# for the CD-speed test, and a "start.ins" with three lists. Mini leaves
# "counter.io" on the CD, where the game finds it.
#   cmake -DOUT=dir -DSAMPLE=dir -DGAME=_hwg -DSETUP=_setup -P make_test_cd.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
foreach(f main.io counter.io)
  file(COPY ${SAMPLE}/${f} DESTINATION ${OUT})
endforeach()
# "name.exe" on a command line is the program "name".
file(COPY ${GAME} DESTINATION ${OUT} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY ${SETUP} DESTINATION ${OUT} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The CD-speed test reads 410,000 bytes of it.
string(REPEAT "Orvane test CD speed file.\n" 16000 filler)
file(WRITE ${OUT}/_start.exe "${filler}")
file(WRITE ${OUT}/readme.txt "The test CD of the setup program.\n")
# CR LF lines, as the CD's own file has them.
set(lines
  "[NAME]" "Mini" "[VERSION]" "1.0" "[EXE]" "_hwg.exe" "[DIR]" "/tmp/Orvane Mini" "[UNINSTALL]" "_setup /u /d"
  "[MINI]" "_hwg" "_setup" "start.ins" "main.io" "readme.txt?"
  "[NORM]" "_hwg" "_setup" "start.ins" "*.io" "readme.txt?"
  "[MAXI]" "*.*" "readme.txt?"
  "[END]")
string(REPLACE ";" "\r\n" text "${lines}")
file(WRITE ${OUT}/start.ins "${text}\r\n")
