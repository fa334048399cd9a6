# The sources of every module and the flags they are compiled with, stated once
# for the three build routes: CMake (cmake/KernelFlags.cmake), build_modules.m
# and the Octave package's Makefile all read this file. Lines are plain
# `NAME = words`; paths are relative to the project root.

# Results are fixed down to the order of every addition: no build may contract
# a multiply and an add into one rounding, or reassociate.
FLOAT_FLAGS = -ffp-contract=off -fno-fast-math

# What CMake sets through its own properties (C++17, hidden symbols, so that a
# module exports only mexFunction), for the routes that call the compiler.
MODULE_FLAGS = -std=c++17 -fvisibility=hidden

# The kernel libraries, one per folder of the same name: <LIBRARY>_KERNELS are
# its sources, <LIBRARY>_USES the kernel libraries it calls (their folders are
# on its include path), <LIBRARY>_SYSTEM the system libraries it links (-l).
# The kernels see only their own folders and shared/.
KERNEL_LIBRARIES = normprox quadsweep covariance multitask selection
NORMPROX_KERNELS = normprox/rows.cpp normprox/maxnorm.cpp normprox/lq.cpp normprox/accurate.cpp normprox/report.cpp
QUADSWEEP_KERNELS = quadsweep/coordinate.cpp quadsweep/direction.cpp
COVARIANCE_KERNELS = covariance/direction.cpp covariance/newton.cpp covariance/refine.cpp covariance/solve.cpp
COVARIANCE_USES = quadsweep
COVARIANCE_SYSTEM = lapack blas
MULTITASK_KERNELS = multitask/solver.cpp multitask/gradient.cpp multitask/coordinate.cpp
MULTITASK_USES = normprox
MULTITASK_SYSTEM = blas
SELECTION_KERNELS = selection/samples.cpp selection/runner.cpp selection/covariance_selection.cpp selection/multitask_selection.cpp
# Every library it reaches, as the build routes that read this file take no closure.
SELECTION_USES = covariance quadsweep multitask normprox
SELECTION_SYSTEM = lapack blas
KERNEL_INCLUDE_DIRS = shared

# The MEX modules, all in matlab/: <MODULE>_ENTRY is its gateway,
# <MODULE>_LIBRARY the kernel library it calls; each has its help file
# matlab/<module>.m. The gateways and the host layer also see matlab/.
MODULES = normprox quadsweep sparse_inverse_covariance multitask_regression select_penalty
NORMPROX_ENTRY = matlab/normprox_gateway.cpp
NORMPROX_LIBRARY = normprox
QUADSWEEP_ENTRY = matlab/quadsweep_gateway.cpp
QUADSWEEP_LIBRARY = quadsweep
SPARSE_INVERSE_COVARIANCE_ENTRY = matlab/sparse_inverse_covariance_gateway.cpp
SPARSE_INVERSE_COVARIANCE_LIBRARY = covariance
MULTITASK_REGRESSION_ENTRY = matlab/multitask_regression_gateway.cpp
MULTITASK_REGRESSION_LIBRARY = multitask
SELECT_PENALTY_ENTRY = matlab/select_penalty_gateway.cpp
SELECT_PENALTY_LIBRARY = selection
HOST_SOURCES = matlab/host.cpp matlab/options.cpp matlab/record.cpp
HOST_INCLUDE_DIRS = matlab
HOST_EXPORTS = matlab/exports.map
