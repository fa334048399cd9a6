# The kernel libraries and the flags of everything that calls them, from
# sources.mk (the one list of sources and flags that every build route reads).
# Included by the main project and by the fuzz project.
include(GNUInstallDirs)
find_package(Threads REQUIRED)
get_filename_component(NORMPROX_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(NORMPROX_SOURCE_LIST ${NORMPROX_ROOT}/sources.mk)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NORMPROX_SOURCE_LIST})

# Every `NAME = words` line becomes SOURCES_<NAME>, a list; paths stay relative.
file(STRINGS ${NORMPROX_SOURCE_LIST} source_lines REGEX "^[A-Z_]+ *=")
foreach(line IN LISTS source_lines)
  string(REGEX MATCH "^([A-Z_]+) *= *(.*)$" matched "${line}")
  separate_arguments(words UNIX_COMMAND "${CMAKE_MATCH_2}")
  set(SOURCES_${CMAKE_MATCH_1} ${words})
endforeach()

# The paths of a list from sources.mk, made absolute.
function(root_paths out)
  set(result)
  foreach(path IN LISTS ARGN)
    list(APPEND result ${NORMPROX_ROOT}/${path})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

set(KERNEL_FLOAT_FLAGS ${SOURCES_FLOAT_FLAGS})
root_paths(KERNEL_INCLUDE_DIRS ${SOURCES_KERNEL_INCLUDE_DIRS})
root_paths(HOST_INCLUDE_DIRS ${SOURCES_HOST_INCLUDE_DIRS})
root_paths(HOST_SOURCES ${SOURCES_HOST_SOURCES})

function(use_kernel_flags target)
  target_compile_options(${target} PRIVATE ${KERNEL_FLOAT_FLAGS} -Wall -Wextra -Wpedantic)
endfunction()

# add_kernel_library(<module>): the static library <module>_kernels of the
# module's kernels, compiled once per build tree and linked by its MEX modules,
# the tests, the benchmarks and the fuzz targets; installed as lib<module>.a.
# Its users include "<module>.h" in this tree and <module>/<module>.h once
# installed.
function(add_kernel_library module)
  string(TOUPPER ${module} upper)
  root_paths(sources ${SOURCES_${upper}_KERNELS})
  add_library(${module}_kernels STATIC ${sources})
  target_include_directories(${module}_kernels
                             PUBLIC $<BUILD_INTERFACE:${NORMPROX_ROOT}/${module}>
                                    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
                             PRIVATE ${KERNEL_INCLUDE_DIRS})
  set_target_properties(${module}_kernels PROPERTIES OUTPUT_NAME ${module} EXPORT_NAME ${module})
  use_kernel_flags(${module}_kernels)
  # The row driver's opt-in threads are std::thread.
  target_link_libraries(${module}_kernels PUBLIC Threads::Threads)
endfunction()
