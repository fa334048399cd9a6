# What users receive besides the modules themselves:
#   - each module's help file (matlab/<module>.m) beside every host's modules, so
#     that `help normprox` works from the module folder;
#   - the kernel libraries as installable static C++ libraries, with a CMake package
#     (find_package(normprox) gives normprox::<library> for each of them);
#   - the Octave package build/normprox-<version>.tar.gz (target octave_package).
# Included from the top-level CMakeLists.txt once the kernel libraries and the
# host modules are defined.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HELP_FILES)
foreach(module IN LISTS SOURCES_MODULES)
  list(APPEND HELP_FILES ${PROJECT_SOURCE_DIR}/matlab/${module}.m)
endforeach()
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
# C++ libraries: the kernel libraries themselves, with their headers.
# Each library installs the public headers that sources.mk lists for it.
set(kernel_targets)
foreach(library IN LISTS SOURCES_KERNEL_LIBRARIES)
  string(TOUPPER ${library} upper)
  list(APPEND kernel_targets ${library}_kernels)
  root_paths(headers ${SOURCES_${upper}_HEADERS})
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${library})
endforeach()
root_paths(shared_headers ${SOURCES_SHARED_HEADERS})
install(FILES ${shared_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/shared)
install(TARGETS ${kernel_targets} EXPORT normproxTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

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

# The sources that sources.mk names, the headers beside them, the list itself.
set(package_sources ${SOURCES_HOST_SOURCES})
foreach(library IN LISTS SOURCES_KERNEL_LIBRARIES)
  string(TOUPPER ${library} upper)
  list(APPEND package_sources ${SOURCES_${upper}_KERNELS})
endforeach()
foreach(module IN LISTS SOURCES_MODULES)
  string(TOUPPER ${module} upper)
  list(APPEND package_sources ${SOURCES_${upper}_ENTRY})
endforeach()
root_paths(OCTAVE_PACKAGE_SOURCES ${package_sources})
set(header_globs)
foreach(folder IN ITEMS ${SOURCES_KERNEL_LIBRARIES} ${SOURCES_KERNEL_INCLUDE_DIRS} ${SOURCES_HOST_INCLUDE_DIRS})
  list(APPEND header_globs ${PROJECT_SOURCE_DIR}/${folder}/*.h)
endforeach()
file(GLOB OCTAVE_PACKAGE_HEADERS CONFIGURE_DEPENDS ${header_globs})
set(OCTAVE_PACKAGE_FILES ${OCTAVE_PACKAGE_SOURCES} ${OCTAVE_PACKAGE_HEADERS} ${NORMPROX_SOURCE_LIST}
    ${HOST_EXPORTS_MAP})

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
