// Readers of structures and cells. The module never reads these, so
// host/kex.h leaves them out; the front end needs them to hand a structure or
// cell output to Python. They are declared weak: with a host runtime that
// lacks them, such an output raises a clear error instead of the extension
// failing to load.
#ifndef ZEL_PYTHON_HOST_READERS_H
#define ZEL_PYTHON_HOST_READERS_H

#include "host/kex.h"

extern "C" {
// Number of fields of a structure (0 for any other value).
__attribute__((weak)) int kxGetNumberOfFields(const kxArray *structure);
// Name of field k (0-based), in the structure's order; NULL when out of range.
__attribute__((weak)) const char *kxGetFieldNameByNumber(const kxArray *structure, int field);
// Element k (column-major) of a cell; NULL when unset or out of range.
__attribute__((weak)) kxArray *kxGetCell(const kxArray *cell, kxSize index);
}

#endif
