#pragma once
// The host console: the one host operation that kernels use, for their failure
// reports. Every host layer (Octave, MATLAB, the stand-in) supplies it, and a
// plain C++ build links a version that writes to standard output.
extern "C" int mexPrintf(const char* format, ...);
