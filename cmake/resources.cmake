# Bitmap resources compiled into a program.
#
#   tavro_add_bitmaps(<executable> ID=file.bmp [NAME=file.bmp ...])
#
# Each file must be an uncompressed 24-bit BMP (checked at build time). A numeric ID is found by
# LoadBitmapW(hInstance, MAKEINTRESOURCE(ID)), a NAME (letters, digits, underscores) by
# LoadBitmapW(hInstance, L"NAME"). The files become one generated source of the executable that
# registers its table before WinMain runs; give the executable itself, not a library, so the linker
# keeps that source.
set(TAVRO_EMBED_BITMAPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_bitmaps.cmake)

function(tavro_add_bitmaps target)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "tavro_add_bitmaps: ${target} is not an executable")
  endif()
  set(files)
  set(items)
  foreach(argument ${ARGN})
    if(NOT argument MATCHES "^([A-Za-z0-9_]+)=(.+)$")
      message(FATAL_ERROR "tavro_add_bitmaps: '${argument}' is not ID=file.bmp")
    endif()
    get_filename_component(file "${CMAKE_MATCH_2}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${file})
    list(APPEND items "${CMAKE_MATCH_1}=${file}")
  endforeach()
  string(REPLACE ";" "|" joined "${items}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_bitmaps.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DBITMAPS=${joined} -P ${TAVRO_EMBED_BITMAPS_SCRIPT}
    DEPENDS ${files} ${TAVRO_EMBED_BITMAPS_SCRIPT}
    COMMENT "Embedding bitmaps of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  set_source_files_properties(${output} PROPERTIES INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/platform/host/include)
endfunction()

# Menus, accelerator tables, string tables and dialogs compiled into a program.
#
#   tavro_add_resources(<executable> script.rc [INCLUDE folder ...])
#
# The script (UTF-8, the resource-script language; tools/rescomp/rescomp.cpp says which part of it)
# becomes one generated source of the executable that registers its resources before WinMain runs;
# LoadMenuW, LoadAcceleratorsW, LoadStringW and DialogBoxParamW find them by number. #include lines of
# the script are looked up beside it and in the INCLUDE folders.
function(tavro_add_resources target script)
  cmake_parse_arguments(ARG "" "" "INCLUDE" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "tavro_add_resources: ${target} is not an executable")
  endif()
  get_filename_component(script "${script}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(includes)
  set(depends ${script})
  foreach(folder ${ARG_INCLUDE})
    get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND includes -I ${folder})
    file(GLOB headers ${folder}/*.h)
    list(APPEND depends ${headers})
  endforeach()
  get_filename_component(script_dir "${script}" DIRECTORY)
  file(GLOB script_headers ${script_dir}/*.h)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND rescomp ${script} ${output} ${includes}
    DEPENDS rescomp ${depends} ${script_headers}
    COMMENT "Compiling the resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  set_source_files_properties(${output} PROPERTIES INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/platform/host/include)
endfunction()
