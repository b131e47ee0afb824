// The host's numeric classes and their numpy element types: one table that
// serves both directions of the value mapping.
#ifndef ZEL_HOST_PYTHON_SRC_NUMERIC_CLASSES_H
#define ZEL_HOST_PYTHON_SRC_NUMERIC_CLASSES_H

#include "module/kex/kex.h"
#include "numpy_api.h"

namespace zel {

struct NumericClass {
    kxClassID id;
    char kind;           // numpy's dtype kind of a real element: 'f', 'i', 'u' or 'b'
    int size;            // bytes of one real element (of each part of a complex one)
    int typenum;         // numpy's type of a real element
    int complexTypenum;  // numpy's type of a complex element; -1: numpy has none
};

inline constexpr NumericClass kNumericClasses[] = {
    {kxDOUBLE_CLASS, 'f', 8, NPY_FLOAT64, NPY_COMPLEX128},
    {kxSINGLE_CLASS, 'f', 4, NPY_FLOAT32, NPY_COMPLEX64},
    {kxLOGICAL_CLASS, 'b', 1, NPY_BOOL, -1},
    {kxINT8_CLASS, 'i', 1, NPY_INT8, -1},
    {kxUINT8_CLASS, 'u', 1, NPY_UINT8, -1},
    {kxINT16_CLASS, 'i', 2, NPY_INT16, -1},
    {kxUINT16_CLASS, 'u', 2, NPY_UINT16, -1},
    {kxINT32_CLASS, 'i', 4, NPY_INT32, -1},
    {kxUINT32_CLASS, 'u', 4, NPY_UINT32, -1},
    {kxINT64_CLASS, 'i', 8, NPY_INT64, -1},
    {kxUINT64_CLASS, 'u', 8, NPY_UINT64, -1},
};

// The row of a host class; nullptr for char, struct, cell and unknown ids.
inline const NumericClass *numericClass(kxClassID id) {
    for (const NumericClass &row : kNumericClasses)
        if (row.id == id) return &row;
    return nullptr;
}

// The row for a numpy element of that kind and size ('c' is a complex one, of
// twice the size); nullptr when the host has no such class. Byte order is not
// looked at: the caller converts to the machine's order.
inline const NumericClass *numericClass(char kind, int size) {
    const bool complex = kind == 'c';
    for (const NumericClass &row : kNumericClasses) {
        if (complex ? (row.complexTypenum >= 0 && 2 * row.size == size) : (row.kind == kind && row.size == size))
            return &row;
    }
    return nullptr;
}

}  // namespace zel

#endif
