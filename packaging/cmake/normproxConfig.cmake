# find_package(normprox): the kernels as static C++ libraries.
#   normprox::normprox   row shrinkage by a q-norm, #include <normprox/normprox.h>;
#                        its failure reports go to standard output through
#                        mexPrintf (<normprox/console.h>) unless the program
#                        defines its own mexPrintf
#   normprox::quadsweep  coordinate-descent directions, #include <quadsweep/quadsweep.h>
#   normprox::multitask  multi-task regression, #include <multitask/multitask.h>;
#                        links the system BLAS
include(CMakeFindDependencyMacro)
find_dependency(BLAS)
include(${CMAKE_CURRENT_LIST_DIR}/normproxTargets.cmake)
