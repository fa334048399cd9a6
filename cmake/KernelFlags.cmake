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

# The system libraries that a kernel library may name in sources.mk, as this
# CMake finds them: Debian's alternatives make OpenBLAS serve where installed.
function(system_libraries out)
  set(result)
  foreach(name IN LISTS ARGN)
    if(name STREQUAL "lapack")
      find_package(LAPACK REQUIRED)
      list(APPEND result ${LAPACK_LIBRARIES})
    elseif(name STREQUAL "blas")
      find_package(BLAS REQUIRED)
      list(APPEND result ${BLAS_LIBRARIES})
    else()
      message(FATAL_ERROR "sources.mk names an unknown system library: ${name}")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# add_kernel_library(<library>): the static library <library>_kernels of the
# sources that sources.mk lists for it, compiled once per build tree and linked
# by its MEX modules, the tests, the benchmarks and the fuzz targets; installed
# as lib<library>.a. It links the kernel libraries it uses and its system
# libraries. Its users include "<library>.h" in this tree and
# <library>/<library>.h once installed.
function(add_kernel_library library)
  string(TOUPPER ${library} upper)
  root_paths(sources ${SOURCES_${upper}_KERNELS})
  add_library(${library}_kernels STATIC ${sources})
  target_include_directories(${library}_kernels
                             PUBLIC $<BUILD_INTERFACE:${NORMPROX_ROOT}/${library}>
                                    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
                             PRIVATE ${KERNEL_INCLUDE_DIRS})
  foreach(used IN LISTS SOURCES_${upper}_USES)
    target_link_libraries(${library}_kernels PUBLIC ${used}_kernels)
  endforeach()
  if(SOURCES_${upper}_SYSTEM)
    system_libraries(system ${SOURCES_${upper}_SYSTEM})
    target_link_libraries(${library}_kernels PUBLIC ${system})
  endif()
  # The row driver's opt-in threads, and the solvers' BLAS, use the system's threads.
  target_link_libraries(${library}_kernels PUBLIC Threads::Threads)
  set_target_properties(${library}_kernels PROPERTIES OUTPUT_NAME ${library} EXPORT_NAME ${library})
  use_kernel_flags(${library}_kernels)
endfunction()
