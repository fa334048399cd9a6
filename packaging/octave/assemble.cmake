# Assembles the Octave package tarball from the files that manifest.cmake lists:
#   cmake -DWORK_DIR=<dir with manifest.cmake and DESCRIPTION> -DPACKAGING_DIR=<packaging/>
#         -DTARBALL=<output .tar.gz> -P assemble.cmake
include(${WORK_DIR}/manifest.cmake)
set(stage ${WORK_DIR}/stage)
set(top ${stage}/${PACKAGE_NAME})

# A fresh stage, so that a source removed from the tree leaves the package too.
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${top}/inst ${top}/src)
file(COPY ${WORK_DIR}/DESCRIPTION ${PACKAGING_DIR}/octave/INDEX ${PACKAGING_DIR}/octave/COPYING
     DESTINATION ${top})
file(COPY ${HELP_FILES} DESTINATION ${top}/inst)
file(COPY ${PACKAGING_DIR}/octave/Makefile DESTINATION ${top}/src)
foreach(file IN LISTS PACKAGE_FILES)
  file(RELATIVE_PATH relative ${PROJECT_ROOT} ${file})
  get_filename_component(folder ${relative} DIRECTORY)
  file(COPY ${file} DESTINATION ${top}/src/${folder})
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${TARBALL} ${PACKAGE_NAME}
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not write ${TARBALL}")
endif()
