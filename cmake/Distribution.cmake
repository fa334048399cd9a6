# What users receive besides the modules themselves:
#   - the help files normprox.m and quadsweep.m beside every host's modules, so
#     that `help normprox` works from the module folder;
#   - the kernels as installable static C++ libraries, with a CMake package
#     (find_package(normprox) gives normprox::normprox, normprox::quadsweep and
#     normprox::multitask);
#   - the Octave package build/normprox-<version>.tar.gz (target octave_package).
# Included from the top-level CMakeLists.txt once the module folders are added.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HELP_FILES ${PROJECT_SOURCE_DIR}/help/normprox.m ${PROJECT_SOURCE_DIR}/help/quadsweep.m
               ${PROJECT_SOURCE_DIR}/help/multitask_regression.m)
set(PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# Help files: MATLAB and Octave both read the comments of name.m for a name
# whose module sits in the same folder.
foreach(module_dir IN ITEMS ${OCTAVE_MODULE_DIR} ${MATLAB_MODULE_DIR})
  foreach(help_file IN LISTS HELP_FILES)
    get_filename_component(help_name ${help_file} NAME)
    configure_file(${help_file} ${module_dir}/${help_name} COPYONLY)
  endforeach()
endforeach()

# ---------------------------------------------------------------------------
# C++ libraries: the same sources as the module's kernel library, built again
# with install-ready include paths; normprox's reports go to standard output.
function(target_sources_absolute out target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(result)
  foreach(source IN LISTS sources)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
    list(APPEND result ${source})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

target_sources_absolute(NORMPROX_KERNEL_SOURCES normprox_kernels)
target_sources_absolute(QUADSWEEP_KERNEL_SOURCES quadsweep_kernels)

add_library(normprox_library STATIC ${NORMPROX_KERNEL_SOURCES} ${HOST_DIR}/console_stdio.cpp)
target_include_directories(normprox_library PRIVATE ${PROJECT_SOURCE_DIR}/normprox ${HOST_DIR})
add_library(quadsweep_library STATIC ${QUADSWEEP_KERNEL_SOURCES})
target_include_directories(quadsweep_library PRIVATE ${PROJECT_SOURCE_DIR}/quadsweep)
target_sources_absolute(MULTITASK_KERNEL_SOURCES multitask_kernels)
add_library(multitask_library STATIC ${MULTITASK_KERNEL_SOURCES})
target_include_directories(multitask_library PRIVATE ${PROJECT_SOURCE_DIR}/multitask ${PROJECT_SOURCE_DIR}/normprox)
target_link_libraries(multitask_library PUBLIC normprox_library BLAS::BLAS)

foreach(library IN ITEMS normprox quadsweep multitask)
  set_target_properties(${library}_library PROPERTIES OUTPUT_NAME ${library} EXPORT_NAME ${library})
  target_include_directories(${library}_library INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  use_kernel_flags(${library}_library)
endforeach()

install(TARGETS normprox_library quadsweep_library multitask_library EXPORT normproxTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/normprox/normprox.h ${HOST_DIR}/console.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/normprox)
install(FILES ${PROJECT_SOURCE_DIR}/quadsweep/quadsweep.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quadsweep)
install(FILES ${PROJECT_SOURCE_DIR}/multitask/multitask.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/multitask)

set(PACKAGE_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/normprox)
install(EXPORT normproxTargets NAMESPACE normprox:: DESTINATION ${PACKAGE_CONFIG_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/normproxConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PACKAGING_DIR}/cmake/normproxConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/normproxConfigVersion.cmake
        DESTINATION ${PACKAGE_CONFIG_DIR})

# ---------------------------------------------------------------------------
# Octave package: DESCRIPTION, INDEX, COPYING, the help files in inst/ and in
# src/ the module sources with a Makefile that builds them with mkoctfile.
set(OCTAVE_PACKAGE_NAME normprox-${PROJECT_VERSION})
set(OCTAVE_PACKAGE ${CMAKE_BINARY_DIR}/${OCTAVE_PACKAGE_NAME}.tar.gz)
set(OCTAVE_PACKAGE_WORK ${CMAKE_BINARY_DIR}/octave-package)

# Each module is every source of its folder plus the host layer, as build_modules.m has it.
file(GLOB NORMPROX_MODULE_FILES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/normprox/*.cpp ${PROJECT_SOURCE_DIR}/normprox/*.h)
file(GLOB QUADSWEEP_MODULE_FILES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/quadsweep/*.cpp ${PROJECT_SOURCE_DIR}/quadsweep/*.h)
file(GLOB MULTITASK_MODULE_FILES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/multitask/*.cpp ${PROJECT_SOURCE_DIR}/multitask/*.h)
set(HOST_MODULE_FILES ${HOST_DIR}/host.cpp ${HOST_DIR}/host.h ${HOST_DIR}/options.cpp ${HOST_DIR}/options.h
                      ${HOST_DIR}/record.cpp ${HOST_DIR}/record.h ${HOST_DIR}/console.h ${HOST_DIR}/exports.map)
set(OCTAVE_PACKAGE_FILES ${NORMPROX_MODULE_FILES} ${QUADSWEEP_MODULE_FILES} ${MULTITASK_MODULE_FILES}
                         ${HOST_MODULE_FILES})

string(TIMESTAMP OCTAVE_PACKAGE_DATE "%Y-%m-%d" UTC)
configure_file(${PACKAGING_DIR}/octave/DESCRIPTION.in ${OCTAVE_PACKAGE_WORK}/DESCRIPTION @ONLY)
configure_file(${PACKAGING_DIR}/octave/manifest.cmake.in ${OCTAVE_PACKAGE_WORK}/manifest.cmake @ONLY)

add_custom_command(
  OUTPUT ${OCTAVE_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -DWORK_DIR=${OCTAVE_PACKAGE_WORK} -DPACKAGING_DIR=${PACKAGING_DIR}
          -DTARBALL=${OCTAVE_PACKAGE} -P ${PACKAGING_DIR}/octave/assemble.cmake
  DEPENDS ${OCTAVE_PACKAGE_FILES} ${HELP_FILES} ${OCTAVE_PACKAGE_WORK}/DESCRIPTION
          ${OCTAVE_PACKAGE_WORK}/manifest.cmake ${PACKAGING_DIR}/octave/assemble.cmake
          ${PACKAGING_DIR}/octave/Makefile ${PACKAGING_DIR}/octave/INDEX ${PACKAGING_DIR}/octave/COPYING
  COMMENT "Octave package ${OCTAVE_PACKAGE}"
  VERBATIM)
add_custom_target(octave_package ALL DEPENDS ${OCTAVE_PACKAGE})
