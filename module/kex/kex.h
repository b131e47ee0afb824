// The host interface a gateway module is built against: the kex services and
// the kx value functions. A module includes this header and nothing else of
// the host; the symbols are resolved when the host loads the module, so the
// module defines none of them itself.
//
// Values are opaque kxArray handles. Every value and block a module creates
// during a call belongs to that call: the host reclaims it when the call ends,
// on success and on error, unless the module returned it in an output slot,
// destroyed or freed it, stored it inside another value, or made it persistent.
#ifndef ZEL_HOST_KEX_H
#define ZEL_HOST_KEX_H

#include <cstddef>

extern "C" {

typedef struct kxArray_tag kxArray;
typedef std::size_t kxSize;

// One element of a char value: an 8-bit character.
typedef char kxChar;

// Class ids. The module relies on char (4), double (6) and uint8 (9).
typedef enum {
    kxUNKNOWN_CLASS = 0,
    kxCELL_CLASS = 1,
    kxSTRUCT_CLASS = 2,
    kxLOGICAL_CLASS = 3,
    kxCHAR_CLASS = 4,
    kxDOUBLE_CLASS = 6,
    kxSINGLE_CLASS = 7,
    kxINT8_CLASS = 8,
    kxUINT8_CLASS = 9,
    kxINT16_CLASS = 10,
    kxUINT16_CLASS = 11,
    kxINT32_CLASS = 12,
    kxUINT32_CLASS = 13,
    kxINT64_CLASS = 14,
    kxUINT64_CLASS = 15
} kxClassID;

typedef enum { kxREAL = 0, kxCOMPLEX = 1 } kxComplexity;

// The entry every module exports: called once per call of the module, with the
// number of outputs wanted (0 is possible; plhs then still has room for one),
// the output slots and the inputs. Inputs are never modified.
typedef void (*kexEntryPoint)(int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]);

// ---- kex services ----------------------------------------------------------

// Raises a host error with the text; the current call ends. Never returns.
[[noreturn]] void kexErrMsgTxt(const char *message);

// Runs the host function (or script) of that name with nlhs outputs wanted.
// On return the outputs are filled. An error raised inside ends the caller too.
int kexCallTAVRIN(int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[], const char *name);

// The name under which the host calls the running module.
const char *kexFunctionName(void);

// Runs the handler when the host unloads the running module.
int kexAtExit(void (*handler)(void));

// Lock count of the running module: a locked module is not unloaded.
void kexLock(void);
void kexUnlock(void);
bool kexIsLocked(void);

// The block (from kxCalloc or kxRealloc) outlives the call.
void kexMakeMemoryPersistent(void *block);

// printf-style text to the host's command window.
int kexPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- kx value functions ----------------------------------------------------

// New NUL-terminated copy of a char value, every character kept (embedded
// zeros included); release with kxFree. NULL for a value that is not char.
char *kxArrayToString(const kxArray *value);

void *kxCalloc(kxSize count, kxSize size);
// Resized block, or NULL with the old block intact.
void *kxRealloc(void *block, kxSize size);
void kxFree(void *block);

kxArray *kxCreateDoubleMatrix(kxSize rows, kxSize columns, kxComplexity complexity);
// A real double matrix whose elements are not set: for a caller that writes
// every one of them before anything reads it (a large output filled in
// place then costs no clearing first).
kxArray *kxCreateUninitDoubleMatrix(kxSize rows, kxSize columns);
kxArray *kxCreateDoubleScalar(double value);
kxArray *kxCreateNumericMatrix(kxSize rows, kxSize columns, kxClassID classId, kxComplexity complexity);
// N-dimensional numeric array (ndim >= 2), zero-filled.
kxArray *kxCreateNumericArray(kxSize ndim, const kxSize *dims, kxClassID classId, kxComplexity complexity);
kxArray *kxCreateCharArray(kxSize ndim, const kxSize *dims);
kxArray *kxCreateString(const char *text);
kxArray *kxCreateStructMatrix(kxSize rows, kxSize columns, int nfields, const char **fieldNames);
// The structure (cell) takes ownership of the value.
void kxSetField(kxArray *structure, kxSize index, const char *fieldName, kxArray *value);
kxArray *kxCreateCellMatrix(kxSize rows, kxSize columns);
void kxSetCell(kxArray *cell, kxSize index, kxArray *value);
// The field's value, NULL when there is no such field (or no structure).
kxArray *kxGetField(const kxArray *structure, kxSize index, const char *fieldName);
// Number of fields of a structure, 0 for any other value.
int kxGetNumberOfFields(const kxArray *structure);
// Name of field n (0-based) in the structure's order; NULL when out of range
// (or no structure). Valid while the structure is.
const char *kxGetFieldNameByNumber(const kxArray *structure, int n);
// Element `index` (column-major) of a cell; NULL when unset, out of range or
// not a cell. The cell keeps it.
kxArray *kxGetCell(const kxArray *cell, kxSize index);

// Start of the element data (real part), column-major; any class.
double *kxGetPr(const kxArray *value);
void *kxGetData(const kxArray *value);
// Start of the imaginary part, NULL for a real value.
double *kxGetPi(const kxArray *value);
// First element converted to a double (0.0 for an empty value).
double kxGetScalar(const kxArray *value);

kxSize kxGetNumberOfElements(const kxArray *value);
kxSize kxGetNumberOfDimensions(const kxArray *value);
const kxSize *kxGetDimensions(const kxArray *value);
kxSize kxGetM(const kxArray *value);
kxSize kxGetN(const kxArray *value);
kxClassID kxGetClassID(const kxArray *value);
bool kxIsComplex(const kxArray *value);

kxArray *kxDuplicateArray(const kxArray *value);
void kxDestroyArray(kxArray *value);

double kxGetInf(void);

}  // extern "C"

#endif
