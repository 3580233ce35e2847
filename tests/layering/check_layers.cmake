# Fails when a source file uses a header of a folder its layer may not see. It reads the dependency
# files the compiler wrote while building (each object's .d), so what counts is the header the
# compiler actually opened, whatever spelling the #include had ("x.h" found through an include root,
# "../../updater/x.h", a folder prefix) and whatever include roots the build gave the target.
#   cmake -DROOT=<source folder> -DBUILD=<build folder> -P check_layers.cmake
#
# The layers, lowest first: the host (platform/, devices/) sees only the host; the system's folders see
# their own headers, the platform's public headers and the folders listed for them; tools/, tests/,
# bench/ and fuzz/ drive everything and may see all of it.

cmake_minimum_required(VERSION 3.20)

# Folder of the including file -> folders whose headers it may use besides its own. The most specific
# folder that holds a file is its layer.
set(layers platform devices engine updater launcher shortcut devmem vdecoder vrenderer
    updater/art launcher/art)
set(may_see_platform        "platform")
set(may_see_devices         "platform")
set(may_see_engine          "platform/include")
set(may_see_updater         "platform/include;engine")
set(may_see_launcher        "platform/include;engine")
set(may_see_shortcut        "platform/include;platform/appframe/include")
set(may_see_devmem          "platform/include")
set(may_see_vdecoder        "platform/include;devmem")
set(may_see_vrenderer       "platform/include;devmem")
# The programs' bitmaps are drawn at build time by host tools kept beside the program.
set(may_see_updater/art     "tools/art")
set(may_see_launcher/art    "tools/art")

get_filename_component(ROOT "${ROOT}" ABSOLUTE)
get_filename_component(BUILD "${BUILD}" ABSOLUTE)
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" root_pattern "${ROOT}")
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" build_pattern "${BUILD}")

# The layer a path under ROOT belongs to, "" for a path outside the checked folders (tools/, tests/,
# bench/ and fuzz/ drive everything and are not checked).
function(layer_of path out)
  file(RELATIVE_PATH relative "${ROOT}" "${path}")
  set(found "")
  foreach(layer ${layers})
    string(FIND "${relative}" "${layer}/" at)
    string(LENGTH "${layer}" length)
    string(LENGTH "${found}" found_length)
    if(at EQUAL 0 AND length GREATER found_length)
      set(found ${layer})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE depfiles "${BUILD}/*.o.d")
if(NOT depfiles)
  message(FATAL_ERROR "no dependency files under ${BUILD}: build first")
endif()

set(offenders "")
set(checked 0)
foreach(depfile ${depfiles})
  file(READ "${depfile}" content)
  # "object: source header header ...", continued over lines with a backslash.
  string(REGEX REPLACE "\\\\\n" " " content "${content}")
  string(REGEX REPLACE "^[^:]*:[ \t]*" "" content "${content}")
  string(REGEX REPLACE "[ \t\n]+" ";" paths "${content}")
  list(FILTER paths EXCLUDE REGEX "^$")
  if(NOT paths)
    continue()
  endif()
  # Relative paths are relative to where the compiler ran: the target's folder in the build tree.
  string(REGEX REPLACE "/CMakeFiles/.*$" "" compiled_in "${depfile}")
  set(absolute "")
  foreach(path ${paths})
    get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${compiled_in}")
    list(APPEND absolute "${path}")
  endforeach()
  set(paths ${absolute})
  # The compiled file is the first source among them: clang's sanitizers put their ignore lists in
  # front of it.
  set(source "")
  foreach(path ${paths})
    if(path MATCHES "\\.(c|cc|cpp|cxx)$")
      set(source "${path}")
      break()
    endif()
  endforeach()
  if(NOT source)
    continue()
  endif()
  list(REMOVE_ITEM paths "${source}")
  string(FIND "${source}" "${ROOT}/" at)
  string(FIND "${source}" "${BUILD}/" in_build)
  if(NOT at EQUAL 0 OR in_build EQUAL 0)
    continue()
  endif()
  layer_of("${source}" layer)
  if(NOT layer)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  set(allowed ${layer} ${may_see_${layer}})
  list(JOIN allowed ", " allowed_shown)
  # System headers and generated ones (in the build folder) are nobody's layer.
  list(FILTER paths INCLUDE REGEX "^${root_pattern}/")
  list(FILTER paths EXCLUDE REGEX "^${build_pattern}/")
  foreach(header ${paths})
    file(RELATIVE_PATH relative "${ROOT}" "${header}")
    set(seen FALSE)
    foreach(folder ${allowed})
      string(FIND "${relative}" "${folder}/" prefix)
      if(prefix EQUAL 0)
        set(seen TRUE)
        break()
      endif()
    endforeach()
    if(NOT seen)
      file(RELATIVE_PATH shown "${ROOT}" "${source}")
      list(APPEND offenders "${shown} uses ${relative} (${layer}/ may see ${allowed_shown})")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no source of a checked folder found in the dependency files under ${BUILD}")
endif()
if(offenders)
  list(REMOVE_DUPLICATES offenders)
  list(JOIN offenders "\n  " listed)
  message(FATAL_ERROR "a layer uses a header it may not see:\n  ${listed}")
endif()
message(STATUS "${checked} sources checked, every header within its layer")
