# find_package(normprox): the kernels as static C++ libraries.
#   normprox::normprox   row shrinkage by a q-norm, #include <normprox/normprox.h>;
#                        failure reports go to the ReportSink a call is given,
#                        standard error by default
#   normprox::quadsweep  coordinate-descent directions, #include <quadsweep/quadsweep.h>
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include(${CMAKE_CURRENT_LIST_DIR}/normproxTargets.cmake)
