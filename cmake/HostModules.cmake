# Builds the MEX modules for every host this machine offers.
#
#   add_host_module(<module> [ENTRY <sources>] [TEST_ONLY])
#
# The entry defaults to the module's own in sources.mk, and the module links the
# kernel library that sources.mk names for it. TEST_ONLY builds just the
# Octave module, into build/tests/octave: a module that exists for the Octave
# tests, not for users.
#
# The module's entry (sources.mk) and the host layer are compiled once per host
# against that host's mex.h and linked with the module's kernel library:
#   <module>_octave   the .mex file GNU Octave loads (build/octave/<module>.mex)
#   <module>_matlab   the MATLAB MEX file, when CMake's FindMatlab locates MATLAB
# (The C++ tests build a third, over the stand-in host: tests/CMakeLists.txt.)
root_paths(HOST_EXPORTS_MAP ${SOURCES_HOST_EXPORTS})

if(BUILD_OCTAVE_MODULES)
  find_program(MKOCTFILE_EXECUTABLE NAMES mkoctfile)
  find_program(OCTAVE_EXECUTABLE NAMES octave-cli octave)
  if(NOT MKOCTFILE_EXECUTABLE OR NOT OCTAVE_EXECUTABLE)
    message(STATUS "Octave modules off: mkoctfile or octave not found "
                   "(Debian: octave liboctave-dev; -DBUILD_OCTAVE_MODULES=OFF says so)")
    set(BUILD_OCTAVE_MODULES OFF)
  endif()
endif()
if(BUILD_OCTAVE_MODULES)
  execute_process(COMMAND ${MKOCTFILE_EXECUTABLE} -p OCTINCLUDEDIR
                  OUTPUT_VARIABLE OCTAVE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${MKOCTFILE_EXECUTABLE} -p OCTLIBDIR
                  OUTPUT_VARIABLE OCTAVE_LIBRARY_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_library(OCTAVE_OCTINTERP_LIBRARY octinterp PATHS ${OCTAVE_LIBRARY_DIR} NO_DEFAULT_PATH REQUIRED)
  find_library(OCTAVE_OCTAVE_LIBRARY octave PATHS ${OCTAVE_LIBRARY_DIR} NO_DEFAULT_PATH REQUIRED)
  set(OCTAVE_MODULE_DIR ${CMAKE_BINARY_DIR}/octave)
  set(OCTAVE_TEST_MODULE_DIR ${CMAKE_BINARY_DIR}/tests/octave)
  message(STATUS "Octave MEX modules: ${OCTAVE_MODULE_DIR} (headers ${OCTAVE_INCLUDE_DIR})")
endif()

if(BUILD_MATLAB_MODULES)
  find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
  if(Matlab_FOUND)
    set(MATLAB_MODULE_DIR ${CMAKE_BINARY_DIR}/matlab)
    # libut, beside libmx, holds MATLAB's interrupt query (host::interruptRequested).
    get_filename_component(MATLAB_LIBRARY_DIR ${Matlab_MX_LIBRARY} DIRECTORY)
    find_library(MATLAB_UT_LIBRARY ut PATHS ${MATLAB_LIBRARY_DIR} NO_DEFAULT_PATH REQUIRED)
    message(STATUS "MATLAB MEX modules: ${MATLAB_MODULE_DIR}")
  endif()
endif()

# A module's entry (its gateway), and the folders that entries and the host
# layer include from.
function(module_entry out module)
  string(TOUPPER ${module} upper)
  root_paths(entry ${SOURCES_${upper}_ENTRY})
  set(${out} ${entry} PARENT_SCOPE)
endfunction()
set(ENTRY_INCLUDE_DIRS ${HOST_INCLUDE_DIRS} ${KERNEL_INCLUDE_DIRS})

# The host layer against Octave's mex.h, compiled once for all the Octave modules.
if(BUILD_OCTAVE_MODULES)
  add_library(host_octave OBJECT ${HOST_SOURCES})
  target_include_directories(host_octave PRIVATE ${ENTRY_INCLUDE_DIRS} ${OCTAVE_INCLUDE_DIR}
                             ${OCTAVE_INCLUDE_DIR}/..)
  use_kernel_flags(host_octave)
endif()

function(add_host_module module)
  cmake_parse_arguments(ARG "TEST_ONLY" "" "ENTRY" ${ARGN})
  if(ARG_ENTRY)
    set(entry ${ARG_ENTRY})
  else()
    module_entry(entry ${module})
  endif()
  string(TOUPPER ${module} upper)
  set(kernels)
  if(SOURCES_${upper}_LIBRARY)
    set(kernels ${SOURCES_${upper}_LIBRARY}_kernels)
  endif()
  set(module_dir ${OCTAVE_MODULE_DIR})
  if(ARG_TEST_ONLY)
    set(module_dir ${OCTAVE_TEST_MODULE_DIR})
  endif()

  if(BUILD_OCTAVE_MODULES)
    add_library(${module}_octave MODULE ${entry})
    target_include_directories(${module}_octave PRIVATE ${ENTRY_INCLUDE_DIRS} ${OCTAVE_INCLUDE_DIR}
                               ${OCTAVE_INCLUDE_DIR}/..)
    target_link_libraries(${module}_octave PRIVATE host_octave ${kernels}
                          ${OCTAVE_OCTINTERP_LIBRARY} ${OCTAVE_OCTAVE_LIBRARY})
    target_link_options(${module}_octave PRIVATE
                        -Wl,--version-script=${HOST_EXPORTS_MAP} -Wl,-Bsymbolic -Wl,--no-undefined)
    set_target_properties(${module}_octave PROPERTIES
                          OUTPUT_NAME ${module} PREFIX "" SUFFIX ".mex"
                          LIBRARY_OUTPUT_DIRECTORY ${module_dir}
                          LINK_DEPENDS ${HOST_EXPORTS_MAP})
    use_kernel_flags(${module}_octave)
  endif()

  if(BUILD_MATLAB_MODULES AND Matlab_FOUND AND NOT ARG_TEST_ONLY)
    # The separate-complex, large-array API: mxGetPr and 64-bit sizes.
    matlab_add_mex(NAME ${module}_matlab MODULE SRC ${entry} ${HOST_SOURCES}
                   OUTPUT_NAME ${module} LINK_TO ${kernels} ${MATLAB_UT_LIBRARY} R2017b)
    target_include_directories(${module}_matlab PRIVATE ${ENTRY_INCLUDE_DIRS})
    set_target_properties(${module}_matlab PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${MATLAB_MODULE_DIR})
    use_kernel_flags(${module}_matlab)
  endif()
endfunction()
