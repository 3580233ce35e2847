# Fails when a file under one of LOWER_DIRS includes a header of a program above it: the engine and
# the platform are used by the programs and tools, never the other way round.
#   cmake -DROOT=<folder> -DLOWER_DIRS="engine;platform" -P check_includes.cmake
set(upper_folders updater launcher shortcut tools vdecoder vrenderer)
list(JOIN upper_folders "|" upper_pattern)
set(offenders "")
foreach(dir ${LOWER_DIRS})
  file(GLOB_RECURSE sources ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.hpp ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.c
       ${ROOT}/${dir}/*.def ${ROOT}/${dir}/*.inc)
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${upper_pattern})/")
    foreach(line ${lines})
      file(RELATIVE_PATH shown ${ROOT} ${source})
      string(STRIP "${line}" line)
      list(APPEND offenders "${shown}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " listed)
  message(FATAL_ERROR "a lower layer includes a program above it:\n  ${listed}")
endif()
