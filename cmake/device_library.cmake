# Libraries the device loads with LoadLibraryW and CoCreateInstance, and the programs that load them.
#
# A device library is a shared object stored in the device's files. It must use the loading program's
# one copy of the platform (one last error, one handle table, one connection to the device server), so
# it is compiled position-independent, never links the platform, and leaves the platform's symbols
# undefined. Only its entry points are exported (device_library.map).
function(tavro_add_device_library target)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON PREFIX "" SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/device_library.map)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
  target_compile_options(${target} PRIVATE -fPIC)
  target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/device_library.map)
endfunction()

# A program that loads device libraries carries the whole platform and exports its symbols, so a
# library finds every call it makes, whether or not the program itself makes it.
function(tavro_export_platform target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_link_options(${target} PRIVATE LINKER:--whole-archive $<TARGET_FILE:platform> LINKER:--no-whole-archive)
  add_dependencies(${target} platform)
endfunction()
