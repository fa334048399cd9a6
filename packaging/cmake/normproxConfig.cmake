# find_package(normprox): the kernels as static C++ libraries.
#   normprox::normprox   row shrinkage by a q-norm, #include <normprox/normprox.h>;
#                        failure reports go to the ReportSink a call is given,
#                        standard error by default
#   normprox::quadsweep  coordinate-descent directions, #include <quadsweep/quadsweep.h>
#   normprox::covariance sparse inverse covariance by proximal Newton,
#                        #include <covariance/covariance.h>; links LAPACK and BLAS
#   normprox::multitask  multi-task regression, #include <multitask/multitask.h>;
#                        links the system BLAS
#   normprox::selection  choosing the penalty of both solvers (cross-validation,
#                        EBIC, StARS), #include <selection/selection.h>
include(CMakeFindDependencyMacro)
find_dependency(LAPACK)
find_dependency(BLAS)
find_dependency(Threads)
include(${CMAKE_CURRENT_LIST_DIR}/normproxTargets.cmake)
