# Builds one MEX module for every host this machine offers.
#
#   add_host_module(NAME <module> ENTRY <entry sources> [KERNELS <kernel library>] [TEST_ONLY])
#
# TEST_ONLY builds just the Octave module, into build/tests/octave: a module
# that exists for the Octave tests, not for users.
#
# The entry sources are compiled once per host against that host's mex.h:
#   <module>_octave   the .mex file GNU Octave loads (build/octave/<module>.mex)
#   <module>_matlab   the MATLAB MEX file, when CMake's FindMatlab locates MATLAB
#   <module>_standin  the entry objects over the project's own stand-in host, for
#                     the C++ tests that call mexFunction as a host does
set(HOST_DIR ${CMAKE_CURRENT_LIST_DIR}/../host)
get_filename_component(HOST_DIR ${HOST_DIR} ABSOLUTE)
set(HOST_SOURCES ${HOST_DIR}/host.cpp ${HOST_DIR}/options.cpp ${HOST_DIR}/record.cpp)
set(HOST_EXPORTS_MAP ${HOST_DIR}/exports.map)

if(BUILD_OCTAVE_MODULES)
  find_program(MKOCTFILE_EXECUTABLE NAMES mkoctfile REQUIRED)
  execute_process(COMMAND ${MKOCTFILE_EXECUTABLE} -p OCTINCLUDEDIR
                  OUTPUT_VARIABLE OCTAVE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${MKOCTFILE_EXECUTABLE} -p OCTLIBDIR
                  OUTPUT_VARIABLE OCTAVE_LIBRARY_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_library(OCTAVE_OCTINTERP_LIBRARY octinterp PATHS ${OCTAVE_LIBRARY_DIR} NO_DEFAULT_PATH REQUIRED)
  find_library(OCTAVE_OCTAVE_LIBRARY octave PATHS ${OCTAVE_LIBRARY_DIR} NO_DEFAULT_PATH REQUIRED)
  find_program(OCTAVE_EXECUTABLE NAMES octave-cli octave REQUIRED)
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

function(add_host_module)
  cmake_parse_arguments(ARG "TEST_ONLY" "NAME;KERNELS" "ENTRY" ${ARGN})
  set(module_dir ${OCTAVE_MODULE_DIR})
  if(ARG_TEST_ONLY)
    set(module_dir ${OCTAVE_TEST_MODULE_DIR})
  else()
    add_library(${ARG_NAME}_standin OBJECT ${ARG_ENTRY} ${HOST_SOURCES})
    target_include_directories(${ARG_NAME}_standin PUBLIC ${HOST_DIR} ${HOST_DIR}/standin)
    target_link_libraries(${ARG_NAME}_standin PUBLIC ${ARG_KERNELS} host_standin)
    use_kernel_flags(${ARG_NAME}_standin)
  endif()

  if(BUILD_OCTAVE_MODULES)
    add_library(${ARG_NAME}_octave MODULE ${ARG_ENTRY} ${HOST_SOURCES})
    target_include_directories(${ARG_NAME}_octave PRIVATE ${HOST_DIR} ${OCTAVE_INCLUDE_DIR} ${OCTAVE_INCLUDE_DIR}/..)
    target_link_libraries(${ARG_NAME}_octave PRIVATE ${ARG_KERNELS}
                          ${OCTAVE_OCTINTERP_LIBRARY} ${OCTAVE_OCTAVE_LIBRARY})
    target_link_options(${ARG_NAME}_octave PRIVATE
                        -Wl,--version-script=${HOST_EXPORTS_MAP} -Wl,-Bsymbolic -Wl,--no-undefined)
    set_target_properties(${ARG_NAME}_octave PROPERTIES
                          OUTPUT_NAME ${ARG_NAME} PREFIX "" SUFFIX ".mex"
                          LIBRARY_OUTPUT_DIRECTORY ${module_dir}
                          LINK_DEPENDS ${HOST_EXPORTS_MAP})
    use_kernel_flags(${ARG_NAME}_octave)
  endif()

  if(BUILD_MATLAB_MODULES AND Matlab_FOUND AND NOT ARG_TEST_ONLY)
    # The separate-complex, large-array API: mxGetPr and 64-bit sizes.
    matlab_add_mex(NAME ${ARG_NAME}_matlab MODULE SRC ${ARG_ENTRY} ${HOST_SOURCES}
                   OUTPUT_NAME ${ARG_NAME} LINK_TO ${ARG_KERNELS} ${MATLAB_UT_LIBRARY} R2017b)
    target_include_directories(${ARG_NAME}_matlab PRIVATE ${HOST_DIR})
    set_target_properties(${ARG_NAME}_matlab PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${MATLAB_MODULE_DIR})
    use_kernel_flags(${ARG_NAME}_matlab)
  endif()
endfunction()

add_library(host_standin STATIC ${HOST_DIR}/standin/standin.cpp)
target_include_directories(host_standin PUBLIC ${HOST_DIR} ${HOST_DIR}/standin)
use_kernel_flags(host_standin)
