# The sources of both modules and the flags they are compiled with, stated once
# for the three build routes: CMake (cmake/KernelFlags.cmake), build_modules.m
# and the Octave package's Makefile all read this file. Lines are plain
# `NAME = words`; paths are relative to the project root.

# Results are fixed down to the order of every addition: no build may contract
# a multiply and an add into one rounding, or reassociate.
FLOAT_FLAGS = -ffp-contract=off -fno-fast-math

# What CMake sets through its own properties (C++17, hidden symbols, so that a
# module exports only mexFunction), for the routes that call the compiler.
MODULE_FLAGS = -std=c++17 -fvisibility=hidden

# Each module: its kernel library, then its MEX entry. The kernels see only
# their own folder and shared/; the entries and the host layer also see host/.
NORMPROX_KERNELS = normprox/rows.cpp normprox/maxnorm.cpp normprox/lq.cpp normprox/accurate.cpp normprox/report.cpp
NORMPROX_ENTRY = normprox/entry.cpp
QUADSWEEP_KERNELS = quadsweep/coordinate.cpp quadsweep/direction.cpp
QUADSWEEP_ENTRY = quadsweep/entry.cpp
KERNEL_INCLUDE_DIRS = shared
HOST_SOURCES = host/host.cpp host/options.cpp host/record.cpp
HOST_INCLUDE_DIRS = host
