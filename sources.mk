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

# The kernel libraries, one per folder of the same name, each listed after
# those it uses: <LIBRARY>_KERNELS are its sources, <LIBRARY>_HEADERS the
# headers it installs, <LIBRARY>_USES every kernel library it calls (their
# folders are on its include path), <LIBRARY>_SYSTEM the system libraries it
# links (-l). The kernels see only their own folders and shared/. calls is the
# call layer: each function's arguments described and checked once, for every
# host.
KERNEL_LIBRARIES = calls normprox quadsweep covariance multitask selection
CALLS_KERNELS = calls/calls.cpp calls/result.cpp
CALLS_HEADERS = calls/calls.h calls/result.h
NORMPROX_KERNELS = normprox/rows.cpp normprox/maxnorm.cpp normprox/lq.cpp normprox/accurate.cpp normprox/report.cpp normprox/normprox_call.cpp
NORMPROX_HEADERS = normprox/normprox.h normprox/accurate.h normprox/normprox_call.h
NORMPROX_USES = calls
QUADSWEEP_KERNELS = quadsweep/coordinate.cpp quadsweep/direction.cpp quadsweep/quadsweep_call.cpp
QUADSWEEP_HEADERS = quadsweep/quadsweep.h quadsweep/quadsweep_call.h
QUADSWEEP_USES = calls
COVARIANCE_KERNELS = covariance/direction.cpp covariance/newton.cpp covariance/refine.cpp covariance/solve.cpp covariance/covariance_call.cpp
COVARIANCE_HEADERS = covariance/covariance.h covariance/covariance_call.h
COVARIANCE_USES = quadsweep calls
COVARIANCE_SYSTEM = lapack blas
MULTITASK_KERNELS = multitask/solver.cpp multitask/gradient.cpp multitask/coordinate.cpp multitask/multitask_call.cpp
MULTITASK_HEADERS = multitask/multitask.h multitask/multitask_call.h
MULTITASK_USES = normprox calls
MULTITASK_SYSTEM = blas
SELECTION_KERNELS = selection/samples.cpp selection/runner.cpp selection/covariance_selection.cpp selection/multitask_selection.cpp selection/selection_call.cpp
SELECTION_HEADERS = selection/selection.h selection/selection_call.h
SELECTION_USES = covariance quadsweep multitask normprox calls
SELECTION_SYSTEM = lapack blas
KERNEL_INCLUDE_DIRS = shared
# The hooks every kernel and solver takes (installed beside their headers).
SHARED_HEADERS = shared/hooks.h

# The MEX modules, all in matlab/: <MODULE>_ENTRY is its gateway,
# <MODULE>_LIBRARY the kernel library it calls; each has its help file
# matlab/<module>.m. The gateways and the host layer also see matlab/ and
# the call layer, calls/.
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
HOST_SOURCES = matlab/host.cpp matlab/arrays.cpp matlab/record.cpp
HOST_INCLUDE_DIRS = matlab calls
HOST_EXPORTS = matlab/exports.map
