#pragma once
// The stand-in host's MEX interface: the operations the entries use, over
// plain buffers, so that the C++ tests call mexFunction exactly as a host does.
// standin.h holds the test-side half (making arrays, calling, the console).
#include <cstddef>

extern "C" {

typedef std::size_t mwSize;
typedef struct mxArray_tag mxArray;
typedef unsigned char mxLogical;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;
typedef enum { mxUNKNOWN_CLASS = 0, mxDOUBLE_CLASS } mxClassID;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

double* mxGetPr(const mxArray* array);
mxLogical* mxGetLogicals(const mxArray* array);
double mxGetScalar(const mxArray* array);
std::size_t mxGetM(const mxArray* array);
std::size_t mxGetN(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);
std::size_t mxGetNumberOfElements(const mxArray* array);
bool mxIsDouble(const mxArray* array);
bool mxIsLogical(const mxArray* array);
bool mxIsNumeric(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
bool mxIsEmpty(const mxArray* array);
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
// Only mxDOUBLE_CLASS. The elements are NaN with a payload of all ones, so
// that a test sees any element an entry leaves unwritten.
mxArray* mxCreateUninitNumericMatrix(std::size_t m, std::size_t n, mxClassID classId, mxComplexity complexity);
void mxDestroyArray(mxArray* array);

int mexPrintf(const char* format, ...);
// Throws standin::HostError; never returns.
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);

}  // extern "C"
