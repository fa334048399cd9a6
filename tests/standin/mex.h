#pragma once
// The stand-in host's MEX interface: the operations the entries use, over
// plain buffers, so that the C++ tests call mexFunction exactly as a host does.
// standin.h holds the test-side half (making arrays, calling, the console).
#include <cstddef>

extern "C" {

typedef std::size_t mwSize;
typedef std::size_t mwIndex;
typedef struct mxArray_tag mxArray;
typedef unsigned char mxLogical;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;
typedef enum { mxUNKNOWN_CLASS = 0, mxDOUBLE_CLASS } mxClassID;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

double* mxGetPr(const mxArray* array);
// The array's data, whatever its class (here: the doubles or the logicals it holds).
void* mxGetData(const mxArray* array);
mxLogical* mxGetLogicals(const mxArray* array);
double mxGetScalar(const mxArray* array);
std::size_t mxGetM(const mxArray* array);
std::size_t mxGetN(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);
std::size_t mxGetNumberOfElements(const mxArray* array);
const mwSize* mxGetDimensions(const mxArray* array);
const char* mxGetClassName(const mxArray* array);
bool mxIsDouble(const mxArray* array);
bool mxIsLogical(const mxArray* array);
bool mxIsNumeric(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
bool mxIsEmpty(const mxArray* array);
bool mxIsChar(const mxArray* array);
bool mxIsStruct(const mxArray* array);
bool mxIsCell(const mxArray* array);
// Copies a character array into buf as ASCII (at most buflen - 1 characters and
// a terminating zero); returns 1 when it had to cut the text short, else 0.
int mxGetString(const mxArray* array, char* buf, mwSize buflen);
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
// Only mxDOUBLE_CLASS. The elements are NaN with a payload of all ones, so
// that a test sees any element an entry leaves unwritten.
mxArray* mxCreateUninitNumericMatrix(std::size_t m, std::size_t n, mxClassID classId, mxComplexity complexity);
// Only mxDOUBLE_CLASS; all zeros.
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId, mxComplexity complexity);
mxArray* mxCreateDoubleScalar(double value);
mxArray* mxCreateLogicalScalar(mxLogical value);
mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n);
mxArray* mxCreateString(const char* text);
// A struct array whose fields are all unset (null) until mxSetFieldByNumber.
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames);
// The struct takes ownership of value; the field's previous value is not released.
void mxSetFieldByNumber(mxArray* array, mwIndex index, int fieldnumber, mxArray* value);
mxArray* mxGetFieldByNumber(const mxArray* array, mwIndex index, int fieldnumber);
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* fieldname);
int mxGetNumberOfFields(const mxArray* array);
const char* mxGetFieldNameByNumber(const mxArray* array, int fieldnumber);
// A cell array whose cells are all unset (null) until mxSetCell.
mxArray* mxCreateCellMatrix(mwSize m, mwSize n);
// The cell array takes ownership of value; the cell's previous value is not released.
void mxSetCell(mxArray* array, mwIndex index, mxArray* value);
mxArray* mxGetCell(const mxArray* array, mwIndex index);
// Releases a struct's fields and a cell array's cells with it.
void mxDestroyArray(mxArray* array);

int mexPrintf(const char* format, ...);
// The stand-in's interrupt request (standin::requestInterrupt): true once per
// request, which it consumes.
bool mxStandinTakeInterrupt(void);
// Throws standin::HostError; never returns.
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);

}  // extern "C"
