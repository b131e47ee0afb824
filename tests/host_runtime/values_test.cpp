// The value model: classes, complex data, dimensions, text, and who owns the
// values inside structures and cells.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "host_test.h"

namespace {

using Values = HostTest;

// Converts to T first, so the bytes stored are those of the class's own type: -300 as an int16_t
// fills two bytes, where the double itself would fill eight. The memcpy lets element be a plain
// byte address; the caller must have sizeof(T) writable bytes there.
template <typename T>
void write(void *element, double value) {
    const T native = static_cast<T>(value);
    std::memcpy(element, &native, sizeof native);
}

// One row of the class table. put must write exactly elementSize bytes, since the test uses
// elementSize to find the last element.
struct DataCase {
    kxClassID id;
    std::size_t elementSize;
    void (*put)(void *, double);
    double sample;  // written as the class's own type, read back by kxGetScalar
};

// Each sample is exact in its own type, so it can be compared as a double without a tolerance.
// Several also show a wrong signedness or width: 200 read as a signed byte would give -56, 0xE9
// would give -23 instead of 233, and -5e12 does not fit 32 bits.
const DataCase kDataCases[] = {
    {kxDOUBLE_CLASS, 8, write<double>, -2.5},    {kxSINGLE_CLASS, 4, write<float>, 1.5},
    {kxINT8_CLASS, 1, write<std::int8_t>, -5},   {kxUINT8_CLASS, 1, write<std::uint8_t>, 200},
    {kxINT16_CLASS, 2, write<std::int16_t>, -300}, {kxUINT16_CLASS, 2, write<std::uint16_t>, 60000},
    {kxINT32_CLASS, 4, write<std::int32_t>, -70000}, {kxUINT32_CLASS, 4, write<std::uint32_t>, 4e9},
    {kxINT64_CLASS, 8, write<std::int64_t>, -5e12}, {kxUINT64_CLASS, 8, write<std::uint64_t>, 1e15},
    {kxLOGICAL_CLASS, 1, write<std::uint8_t>, 1}, {kxCHAR_CLASS, 1, write<unsigned char>, 0xE9},
};

TEST_F(Values, EveryDataClassIsZeroFilledAndReadsBackItsElements) {
    for (const DataCase &c : kDataCases) {
        SCOPED_TRACE(c.id);
        kxArray *value = keep(kxCreateNumericMatrix(2, 3, c.id, kxREAL));
        EXPECT_EQ(kxGetClassID(value), c.id);
        EXPECT_EQ(kxGetNumberOfElements(value), 6u);
        auto *bytes = static_cast<unsigned char *>(kxGetData(value));
        // Counts zero bytes rather than zero elements, so one check serves every class: a 2x3
        // double matrix must give 48, an int16 one 12.
        EXPECT_EQ(std::count(bytes, bytes + 6 * c.elementSize, 0), static_cast<std::ptrdiff_t>(6 * c.elementSize));
        EXPECT_EQ(kxGetScalar(value), 0.0);

        // kxGetScalar reads the first element, so this write is the one it must return; the write
        // to the last element is covered by the memcmp with the copy.
        c.put(bytes, c.sample);
        c.put(bytes + 5 * c.elementSize, c.sample);  // the last element: storage is as large as it must be
        EXPECT_EQ(kxGetScalar(value), c.sample);
        const kxArray *copy = keep(kxDuplicateArray(value));
        EXPECT_EQ(std::memcmp(kxGetData(copy), bytes, 6 * c.elementSize), 0);
        EXPECT_EQ(kxGetScalar(copy), c.sample);
    }
}

// The two parts are separate arrays of equal length, and a copy must carry both. Elements get i
// and -i, so swapped or shared parts would show in the copy's last element as a wrong sign.
TEST_F(Values, ComplexValuesKeepTheImaginaryPartApart) {
    kxArray *value = keep(kxCreateDoubleMatrix(2, 2, kxCOMPLEX));
    ASSERT_TRUE(kxIsComplex(value));
    ASSERT_NE(kxGetPi(value), nullptr);
    for (int i = 0; i < 4; ++i) {
        // Checked inside the loop, after the real elements before i were written, so a real part
        // that ran into the imaginary one would be noticed here.
        EXPECT_EQ(kxGetPi(value)[i], 0.0);
        kxGetPr(value)[i] = i;
        kxGetPi(value)[i] = -i;
    }
    const kxArray *copy = keep(kxDuplicateArray(value));
    EXPECT_TRUE(kxIsComplex(copy));
    EXPECT_EQ(kxGetPr(copy)[3], 3.0);
    EXPECT_EQ(kxGetPi(copy)[3], -3.0);

    EXPECT_FALSE(kxIsComplex(keep(kxCreateDoubleScalar(1))));
    // For a class other than double the pointer is only compared with null: the elements behind it
    // are int16, not doubles. The complexity decides whether it is null, not the class.
    EXPECT_EQ(kxGetPi(keep(kxCreateNumericMatrix(1, 1, kxINT16_CLASS, kxREAL))), nullptr);
    EXPECT_NE(kxGetPi(keep(kxCreateNumericMatrix(1, 1, kxINT16_CLASS, kxCOMPLEX))), nullptr);
}

// Sizes on both sides of what a value holds in itself: the parts never
// overlap, and a value made where another was destroyed starts zero-filled.
TEST_F(Values, ElementDataOfEverySizeIsZeroFilledAndKeptApart) {
    const kxSize sizes[] = {0, 1, 2, 3, 4, 5, 100};
    for (kxSize n : sizes) {
        for (kxComplexity complexity : {kxREAL, kxCOMPLEX}) {
            SCOPED_TRACE(testing::Message() << n << " elements, complexity " << complexity);
            // The first round leaves its memory full of 1 and -1 before the value is destroyed. If
            // the second round is given the same memory, the zero checks fail unless it was
            // cleared again.
            for (int round = 0; round < 2; ++round) {
                kxArray *value = kxCreateDoubleMatrix(1, n, complexity);
                double *real = kxGetPr(value);
                double *imag = kxGetPi(value);
                // Holds for n = 0 too: an empty value still has a data pointer that is not null.
                ASSERT_NE(real, nullptr);
                ASSERT_EQ(imag != nullptr, complexity == kxCOMPLEX);
                const std::vector<double> zeros(n, 0.0);
                EXPECT_EQ(std::vector<double>(real, real + n), zeros);
                std::fill(real, real + n, 1.0);
                if (imag != nullptr) {
                    EXPECT_EQ(std::vector<double>(imag, imag + n), zeros);
                    std::fill(imag, imag + n, -1.0);
                    // The imaginary part was filled with -1 after the real part got its 1s, so any
                    // overlap would lower this count below n.
                    EXPECT_EQ(std::count(real, real + n, 1.0), static_cast<std::ptrdiff_t>(n));
                }
                kxDestroyArray(value);
            }
        }
    }
}

// A matrix made without clearing is a real double matrix like any other:
// its elements, of its own, hold what is written, and a large one is handed
// over as a cleared one is.
TEST_F(Values, AnUnclearedMatrixHoldsWhatIsWritten) {
    // With two columns these make 0, 2, 6 and 200000 elements; only the last size goes on to the
    // handover at the end of the loop.
    for (const kxSize rows : {kxSize{0}, kxSize{1}, kxSize{3}, kxSize{100000}}) {
        SCOPED_TRACE(rows);
        kxArray *value = kxCreateUninitDoubleMatrix(rows, 2);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(kxGetClassID(value), kxDOUBLE_CLASS);
        EXPECT_EQ(kxGetM(value), rows);
        EXPECT_EQ(kxGetN(value), 2u);
        EXPECT_EQ(kxGetPi(value), nullptr);
        double *real = kxGetPr(value);
        ASSERT_NE(real, nullptr);
        // Every element is written before any is read, because the content of an uncleared matrix
        // is unspecified until then.
        for (kxSize i = 0; i < 2 * rows; ++i) real[i] = double(i);
        kxArray *other = kxCreateUninitDoubleMatrix(rows, 2);
        // Two live matrices must not share elements. With no rows there is nothing to share, so
        // equal pointers are accepted.
        EXPECT_TRUE(rows == 0 || kxGetPr(other) != real);
        kxDestroyArray(other);
        // Samples every 997th element to keep the large case cheap: 201 checks for 200000
        // elements. The small sizes are checked at index 0 alone, and the empty one not at all.
        for (kxSize i = 0; i < 2 * rows; i += 997) EXPECT_EQ(real[i], double(i));
        if (rows < 100000) {
            kxDestroyArray(value);
            continue;
        }
        // A successful takeData ends the value, so it must not be destroyed afterwards; the caller
        // owns the buffer and releases it with std::free.
        double *data = static_cast<double *>(hostrt::takeData(value));
        // The same address shows that the elements were handed over and not copied.
        ASSERT_EQ(data, real);
        EXPECT_EQ(data[2 * rows - 1], double(2 * rows - 1));
        std::free(data);
    }
}

// A class that cannot be built as asked is an error thrown at the caller, not a null result.
TEST_F(Values, ClassesWithoutNumericDataOrComplexPartAreRefused) {
    EXPECT_THROW(kxCreateNumericMatrix(1, 1, kxLOGICAL_CLASS, kxCOMPLEX), hostrt::HostError);
    EXPECT_THROW(kxCreateNumericMatrix(1, 1, kxSTRUCT_CLASS, kxREAL), hostrt::HostError);
    EXPECT_THROW(kxCreateNumericMatrix(1, 1, kxCELL_CLASS, kxREAL), hostrt::HostError);
    const kxSize huge[3] = {SIZE_MAX / 2, 3, 0};  // empty, yet its columns would overflow
    // The element count is 0, so no memory would be needed; the refusal has to come from the
    // dimensions, where SIZE_MAX / 2 times 3 no longer fits a size.
    EXPECT_THROW(kxCreateNumericArray(3, huge, kxDOUBLE_CLASS, kxREAL), hostrt::HostError);
}

// Larger than any machine's memory, but no overflow: the host's own error,
// before any allocator is asked.
TEST_F(Values, ValuesBeyondTheMachinesMemoryAreTheOutOfMemoryError) {
    // Sizes whose element counts still fit a size, but whose bytes exceed any
    // memory: 8 TiB on a 64-bit build, 2 GiB (the address space) on a 32-bit one.
    constexpr bool kWide = sizeof(kxSize) >= 8;
    // On a 64-bit build 2^20 x 2^20 elements of 8 bytes make 2^43 bytes; on a 32-bit one 2^14 x
    // 2^14 of them make 2^31.
    const kxSize big = kWide ? kxSize{1} << 20 : kxSize{1} << 14;       // big x big doubles
    // Cell elements are pointers, which take 4 bytes on a 32-bit build, so more of them are needed
    // there: 2^30 slots come to 2^32 bytes.
    const kxSize slots = kWide ? big : kxSize{1} << 15;                 // slots x slots elements
    // The uint8 case reaches the same total as the double one by another way: four times the
    // elements at one byte each, doubled by the imaginary part. A check that left out the second
    // part would see only half of it.
    const std::function<kxArray *()> makers[] = {
        [&] { return kxCreateDoubleMatrix(big, big, kxREAL); },
        [&] { return kxCreateNumericMatrix(1, big * big * 4, kxUINT8_CLASS, kxCOMPLEX); },
        [&] { return kxCreateCellMatrix(slots, slots); },
        [&] {
            // The maker takes an array of names; the address of this one pointer serves as an
            // array of length 1.
            const char *field = "f";
            return kxCreateStructMatrix(slots, slots, 1, &field);
        },
    };
    for (const auto &make : makers) {
        // Caught by hand because the text of the error matters as well as its type, and
        // EXPECT_THROW checks only the type.
        try {
            keep(make());
            ADD_FAILURE() << "made";
        } catch (const hostrt::HostError &error) {
            EXPECT_STREQ(error.what(), hostrt::kOutOfMemory);
        }
    }
    // The plain block allocator reports the same condition by returning null instead of throwing.
    // The product, 2^43 or 2^31 bytes, still fits a size, so this is not the overflow case.
    EXPECT_EQ(kxCalloc(big, big * 8), nullptr);
}

// given is what the maker receives and stored what kxGetDimensions must report. m is the first
// stored dimension and n the product of all the others, so {2, 3, 4} has m = 2 and n = 12.
struct ShapeCase {
    std::vector<kxSize> given;
    std::vector<kxSize> stored;
    kxSize m, n, elements;
};

// Only ones at the end are dropped, and never below two dimensions: {2, 1, 4} keeps its inner 1,
// while {1, 1, 1} becomes {1, 1}. Missing dimensions count as 1, so {5} is 5x1 and {} a single
// element. A zero is kept, which gives {0, 3, 2} n = 6 but no elements.
TEST_F(Values, DimensionsArePaddedToTwoAndLoseTrailingSingletons) {
    const ShapeCase cases[] = {
        {{2, 3}, {2, 3}, 2, 3, 6},          {{2, 3, 1, 1}, {2, 3}, 2, 3, 6},
        {{2, 1, 4}, {2, 1, 4}, 2, 4, 8},    {{2, 3, 4, 1}, {2, 3, 4}, 2, 12, 24},
        {{1, 1, 1}, {1, 1}, 1, 1, 1},       {{5}, {5, 1}, 5, 1, 5},
        {{}, {1, 1}, 1, 1, 1},              {{0, 3, 2}, {0, 3, 2}, 0, 6, 0},
        {{2, 1, 3, 1, 2, 5, 1}, {2, 1, 3, 1, 2, 5}, 2, 30, 60},
    };
    for (const ShapeCase &c : cases) {
        // For the {} case the count is 0 and data() may be null, so the makers must not read
        // through the pointer then.
        const kxArray *numbers = keep(kxCreateNumericArray(c.given.size(), c.given.data(), kxUINT8_CLASS, kxREAL));
        const kxArray *chars = keep(kxCreateCharArray(c.given.size(), c.given.data()));
        // The copy is held to the same expectations, so duplicating must neither restore dropped
        // dimensions nor lose any.
        const kxArray *copy = keep(kxDuplicateArray(chars));
        for (const kxArray *value : {numbers, chars, copy}) {
            const kxSize *dims = kxGetDimensions(value);
            EXPECT_EQ(std::vector<kxSize>(dims, dims + kxGetNumberOfDimensions(value)), c.stored);
            EXPECT_EQ(kxGetM(value), c.m);
            EXPECT_EQ(kxGetN(value), c.n);
            EXPECT_EQ(kxGetNumberOfElements(value), c.elements);
        }
    }
}

TEST_F(Values, TextKeepsEveryCharacterAndEndsWithAZero) {
    const kxArray *abc = keep(kxCreateString("abc"));
    EXPECT_EQ(kxGetM(abc), 1u);
    EXPECT_EQ(kxGetN(abc), 3u);
    // The scalar of a text is the code of its first character, here 97.
    EXPECT_EQ(kxGetScalar(abc), 'a');
    const kxArray *empty = keep(kxCreateString(""));
    EXPECT_EQ(kxGetM(empty), 1u);
    EXPECT_EQ(kxGetN(empty), 0u);

    const kxSize dims[2] = {2, 2};  // column-major "a\0b\0" seen as a 2x2 char matrix
    kxArray *zeros = keep(kxCreateCharArray(2, dims));
    std::memcpy(kxGetData(zeros), "a\0b\0", 4);
    char *copy = kxArrayToString(zeros);
    ASSERT_NE(copy, nullptr);
    // Compares five bytes: the four elements in storage order, with the zeros among them kept, and
    // the terminator added after them. A string comparison would stop at the first zero.
    EXPECT_EQ(std::memcmp(copy, "a\0b\0\0", 5), 0);
    kxFree(copy);
    // An empty text gives an allocated string holding just the terminator, which must be freed as
    // well. Null is the answer for values that are not text.
    char *none = kxArrayToString(empty);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], '\0');
    kxFree(none);

    // 65 is the code of a letter, but the class decides and not the number, so the result is null.
    EXPECT_EQ(kxArrayToString(keep(kxCreateDoubleScalar(65))), nullptr);
    EXPECT_EQ(kxArrayToString(keep(kxCreateCellMatrix(1, 1))), nullptr);
}

// Asking for a scalar that does not exist is no error: an empty matrix, a cell with an unset
// element and a structure without fields all answer 0.
TEST_F(Values, ScalarOfValuesWithoutNumbersIsZero) {
    EXPECT_EQ(kxGetScalar(keep(kxCreateDoubleMatrix(0, 0, kxREAL))), 0.0);
    EXPECT_EQ(kxGetScalar(keep(kxCreateCellMatrix(1, 1))), 0.0);
    EXPECT_EQ(kxGetScalar(keep(kxCreateStructMatrix(1, 1, 0, nullptr))), 0.0);
}

TEST_F(Values, StructuresOwnTheirFieldsInOrder) {
    const char *names[] = {"a", "b"};
    kxArray *s = keep(kxCreateStructMatrix(1, 2, 2, names));
    EXPECT_EQ(kxGetClassID(s), kxSTRUCT_CLASS);
    EXPECT_EQ(kxGetField(s, 1, "a"), nullptr);  // not set yet

    // Taken before the value is made. Making it raises the count by one and storing it must lower
    // the count again, so an equal count shows that ownership passed to the structure.
    const std::size_t before = hostrt::allocation().values;
    kxArray *one = kxCreateDoubleScalar(1);
    kxSetField(s, 1, "b", one);
    EXPECT_EQ(hostrt::allocation().values, before);  // the structure holds it now
    // A value without an owner is stored itself, not as a copy, so the caller's pointer still
    // names the stored value.
    EXPECT_EQ(kxGetField(s, 1, "b"), one);
    EXPECT_EQ(kxGetField(s, 0, "b"), nullptr);
    kxSetField(s, 1, "b", kxCreateDoubleScalar(2));  // replaces and destroys the 1
    EXPECT_EQ(kxGetScalar(kxGetField(s, 1, "b")), 2.0);

    // Reading is lenient: an unknown field, an index past the last element and a value that is no
    // structure all give null.
    EXPECT_EQ(kxGetField(s, 1, "c"), nullptr);
    EXPECT_EQ(kxGetField(s, 2, "a"), nullptr);
    EXPECT_EQ(kxGetField(keep(kxCreateDoubleScalar(0)), 0, "a"), nullptr);
    // Writing to the same missing places throws instead, even when the value to store is null.
    EXPECT_THROW(kxSetField(s, 0, "c", nullptr), hostrt::HostError);
    EXPECT_THROW(kxSetField(s, 2, "a", nullptr), hostrt::HostError);
    // Fields are found by name, so a repeated name is refused when the structure is made.
    const char *twice[] = {"a", "a"};
    EXPECT_THROW(kxCreateStructMatrix(1, 1, 2, twice), hostrt::HostError);
}

TEST_F(Values, FieldsAreReadByNumberInTheirOrder) {
    // Deliberately not alphabetical: the numbers must follow the order given to the maker, and a
    // sorted list would fail.
    const char *names[] = {"beta", "alpha"};
    const kxArray *s = keep(kxCreateStructMatrix(1, 1, 2, names));
    const kxArray *emptyArray = keep(kxCreateStructMatrix(1, 0, 2, names));  // fields, but no element
    const kxArray *copy = keep(kxDuplicateArray(s));
    for (const kxArray *structure : {s, emptyArray, copy}) {
        EXPECT_EQ(kxGetNumberOfFields(structure), 2);
        EXPECT_STREQ(kxGetFieldNameByNumber(structure, 0), "beta");
        EXPECT_STREQ(kxGetFieldNameByNumber(structure, 1), "alpha");
        // 2 is the first number past the two fields and -1 lies before them; both give null.
        EXPECT_EQ(kxGetFieldNameByNumber(structure, 2), nullptr);
        EXPECT_EQ(kxGetFieldNameByNumber(structure, -1), nullptr);
    }
    EXPECT_NE(kxGetFieldNameByNumber(copy, 0), kxGetFieldNameByNumber(s, 0));  // the copy's own names

    // A null value is answered like one without fields, so callers may ask before checking what
    // they hold.
    const kxArray *withoutFields[] = {
        keep(kxCreateStructMatrix(1, 1, 0, nullptr)), keep(kxCreateCellMatrix(1, 2)),
        keep(kxCreateString("beta")), keep(kxCreateDoubleScalar(2)), nullptr,
    };
    for (const kxArray *value : withoutFields) {
        EXPECT_EQ(kxGetNumberOfFields(value), 0);
        EXPECT_EQ(kxGetFieldNameByNumber(value, 0), nullptr);
    }
}

// The cell keeps what kxGetCell gives: the element itself, not a copy.
TEST_F(Values, CellElementsAreReadInPlace) {
    kxArray *cell = keep(kxCreateCellMatrix(2, 2));
    kxArray *number = kxCreateDoubleScalar(4);
    kxSetCell(cell, 3, number);
    // Counted after the element was stored, so the later comparison covers the read alone: a
    // kxGetCell that made a copy would change the count.
    const std::size_t values = hostrt::allocation().values;
    EXPECT_EQ(kxGetCell(cell, 3), number);
    EXPECT_EQ(hostrt::allocation().values, values);
    kxDestroyArray(kxGetCell(cell, 3));  // the cell's: left alone
    EXPECT_EQ(kxGetScalar(kxGetCell(cell, 3)), 4.0);

    const kxArray *copy = keep(kxDuplicateArray(cell));
    EXPECT_NE(kxGetCell(copy, 3), number);
    EXPECT_EQ(kxGetScalar(kxGetCell(copy, 3)), 4.0);

    const char *names[] = {"a"};
    struct Miss {
        const char *what;
        const kxArray *value;
        kxSize index;
    };
    // Each row fails for its own reason, yet all answer null, so a caller cannot tell an unset
    // element from an invalid index by the result. Index 4 is the first one past a 2x2 cell.
    const Miss misses[] = {
        {"unset", cell, 0},
        {"past the end", cell, 4},
        {"empty cell", keep(kxCreateCellMatrix(0, 3)), 0},
        {"structure", keep(kxCreateStructMatrix(1, 1, 1, names)), 0},
        {"number", keep(kxCreateDoubleScalar(1)), 0},
        {"no value", nullptr, 0},
    };
    for (const Miss &miss : misses) {
        SCOPED_TRACE(miss.what);
        EXPECT_EQ(kxGetCell(miss.value, miss.index), nullptr);
    }
}

TEST_F(Values, CellsOwnTheirElementsAndDuplicatesAreDeep) {
    kxArray *cell = keep(kxCreateCellMatrix(1, 2));
    const char *names[] = {"name"};
    kxArray *s = kxCreateStructMatrix(1, 1, 1, names);
    kxSetField(s, 0, "name", kxCreateString("abc"));
    kxSetCell(cell, 1, s);
    // A cell's data is an array of element pointers, which lets the test look at the slots
    // directly, without kxGetCell.
    EXPECT_EQ(static_cast<kxArray **>(kxGetData(cell))[1], s);
    EXPECT_THROW(kxSetCell(cell, 2, nullptr), hostrt::HostError);

    kxArray *copy = keep(kxDuplicateArray(cell));
    kxArray *copied = static_cast<kxArray **>(kxGetData(copy))[1];
    ASSERT_NE(copied, s);
    // Changes the original's text two levels down, after the copy was made. A copy sharing the
    // structure or its field would now read "xbc".
    static_cast<char *>(kxGetData(kxGetField(s, 0, "name")))[0] = 'x';
    EXPECT_EQ(text(kxGetField(copied, 0, "name")), "abc");
    // An element that was never set stays null in the copy.
    EXPECT_EQ(static_cast<kxArray **>(kxGetData(copy))[0], nullptr);
}

// A borrowed value reads the program's memory in place; a callee that hands it
// back, or copies it, gets its own copy; destroying it frees nothing of that
// memory, and it never gives the memory away.
TEST_F(Values, ABorrowedValueReadsInPlaceAndLeavesItsMemoryAlone) {
    double memory[6] = {1, 2, 3, 4, 5, 6};
    const kxSize dims[2] = {2, 3};
    const std::size_t before = hostrt::allocation().values;
    kxArray *borrowed = hostrt::borrowData(kxDOUBLE_CLASS, 2, dims, memory);
    EXPECT_EQ(kxGetPr(borrowed), memory);
    // The extra parentheses keep the commas within the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::pair{kxGetM(borrowed), kxGetN(borrowed)}), (std::pair{kxSize{2}, kxSize{3}}));
    // The refusal leaves the value usable; it is still passed on and copied below.
    EXPECT_EQ(hostrt::takeData(borrowed), nullptr);

    // Returns its input as its output, which would leave the caller with a second owner of the
    // borrowed value if the runtime did not put a copy in its place.
    hostrt::registerFunction("handback", [](int, kxArray *plhs[], int, const kxArray *prhs[]) {
        plhs[0] = const_cast<kxArray *>(prhs[0]);
    });
    const std::vector<const kxArray *> args = {borrowed};
    kxArray *back = hostrt::call("handback", 1, args)[0];
    kxArray *copy = kxDuplicateArray(borrowed);
    for (kxArray *other : {back, copy}) {
        ASSERT_NE(kxGetPr(other), memory);
        EXPECT_EQ(kxGetPr(other)[5], 6.0);
        kxDestroyArray(other);
    }
    kxDestroyArray(borrowed);
    // The result of the call, the copy and the borrowed value itself are all gone by now, so the
    // count must be back where it started.
    EXPECT_EQ(hostrt::allocation().values, before);
    EXPECT_EQ(memory[5], 6.0);

    // A null pointer is accepted here because there are no elements to read.
    const kxSize none[2] = {0, 0};
    kxArray *empty = hostrt::borrowData(kxUINT8_CLASS, 2, none, nullptr);
    EXPECT_NE(kxGetData(empty), nullptr) << "an empty value's data is never null";
    kxDestroyArray(empty);
    EXPECT_THROW(hostrt::borrowData(kxCELL_CLASS, 2, dims, memory), hostrt::HostError);
}

// A kept value is refilled in place call after call: each refill reads as a
// value made anew (nothing of a larger earlier one shows), a refusal leaves
// it as it was, no frame or kxDestroyArray takes it, and a callee that hands
// it back or stores it gets a copy.
TEST_F(Values, AKeptValueIsMadeAnewByEachRefillAndBelongsToNoFrame) {
    // Taken before the kept value exists, so the later comparisons also show that the kept value
    // is never counted.
    const hostrt::Allocation before = hostrt::allocation();
    // Static, so a repeated run of the test in one process uses the same value again. The refill
    // on the next line gives it a known state whatever the run before left in it.
    static kxArray *const kept = hostrt::keepValue();  // for the life of the process
    hostrt::refillDouble(kept, 0.0);
    const auto expectShape = [](kxClassID id, kxSize m, kxSize n, const std::string &what) {
        EXPECT_EQ(kxGetClassID(kept), id) << what;
        EXPECT_EQ(kxGetNumberOfDimensions(kept), 2u) << what;
        EXPECT_EQ((std::pair{kxGetM(kept), kxGetN(kept)}), (std::pair{m, n})) << what;
        EXPECT_EQ(kxGetNumberOfElements(kept), m * n) << what;
        EXPECT_FALSE(kxIsComplex(kept)) << what;
    };
    expectShape(kxDOUBLE_CLASS, 1, 1, "made");
    EXPECT_EQ(kxGetScalar(kept), 0.0);

    double memory[24] = {};
    memory[23] = 7.0;
    const kxSize dims[3] = {2, 3, 4};
    hostrt::refillBorrowed(kept, kxDOUBLE_CLASS, 3, dims, memory);
    EXPECT_EQ(kxGetPr(kept), memory);
    EXPECT_EQ(kxGetNumberOfDimensions(kept), 3u);
    // The class is rejected before anything of the value changes: it still points at memory
    // afterwards.
    EXPECT_THROW(hostrt::refillBorrowed(kept, kxCELL_CLASS, 3, dims, memory), hostrt::HostError);
    EXPECT_EQ(kxGetPr(kept), memory) << "a refused refill leaves the value as it was";

    // 32 characters is the longest text that is taken. One more returns false, with no exception,
    // and leaves the earlier text standing.
    ASSERT_TRUE(hostrt::refillChars(kept, "a name of thirty-two characters.", 32));
    expectShape(kxCHAR_CLASS, 1, 32, "32 chars");
    EXPECT_FALSE(hostrt::refillChars(kept, "a name of thirty-three characters", 33));
    expectShape(kxCHAR_CLASS, 1, 32, "33 chars refused");
    hostrt::refillDouble(kept, -2.5);
    expectShape(kxDOUBLE_CLASS, 1, 1, "double");
    EXPECT_EQ(kxGetScalar(kept), -2.5);
    // Looks beyond the single element: the double takes bytes 0 to 7, and bytes 8 to 31, filled by
    // the longer text before, must be zero again.
    const auto *bytes = reinterpret_cast<const unsigned char *>(kxGetData(kept));
    EXPECT_TRUE(std::all_of(bytes + sizeof(double), bytes + 32, [](unsigned char b) { return b == 0; }))
        << "nothing of the text is left";
    ASSERT_TRUE(hostrt::refillChars(kept, "ab", 2));
    expectShape(kxCHAR_CLASS, 1, 2, "2 chars");
    // Reads one byte past the two characters to see the terminator. The length given to
    // std::string keeps that zero in the expected value.
    EXPECT_EQ(std::string(static_cast<const char *>(kxGetData(kept)), 3), std::string("ab\0", 3));
    hostrt::refillDouble(kept, -2.5);

    kxDestroyArray(kept);
    expectAllocation(hostrt::allocation(), before);  // not counted, and not destroyed
    EXPECT_EQ(kxGetScalar(kept), -2.5);
    // Tries in one call every way a callee could take hold of the kept value: storing it in a
    // cell, destroying it and returning it. Both outputs must be copies, and the destroy must do
    // nothing.
    define("handback", [](int, kxArray *plhs[], int, const kxArray *prhs[]) {
        kxArray *cell = kxCreateCellMatrix(1, 1);
        kxSetCell(cell, 0, const_cast<kxArray *>(prhs[0]));
        kxDestroyArray(const_cast<kxArray *>(prhs[0]));
        plhs[0] = const_cast<kxArray *>(prhs[0]);
        plhs[1] = cell;
    });
    const std::vector<const kxArray *> args = {kept};
    const std::vector<kxArray *> back = hostrt::call("handback", 2, args);
    ASSERT_NE(back[0], kept);
    ASSERT_NE(kxGetCell(back[1], 0), kept);
    EXPECT_EQ(kxGetScalar(back[0]), -2.5);
    EXPECT_EQ(kxGetScalar(kxGetCell(back[1], 0)), -2.5);
    // Only the two results are destroyed; the cell takes its copied element with it, which brings
    // the counts back to the start.
    for (kxArray *value : back) kxDestroyArray(value);
    expectAllocation(hostrt::allocation(), before);
    EXPECT_EQ(kxGetScalar(kept), -2.5);

    // A value from an ordinary maker is refused and keeps its number, so refilling cannot change a
    // value that someone else holds.
    kxArray *made = keep(kxCreateDoubleScalar(1.0));
    EXPECT_THROW(hostrt::refillDouble(made, 2.0), hostrt::HostError) << "only a kept value is refilled";
    EXPECT_EQ(kxGetScalar(made), 1.0);
}

// Storing a value that already has an owner stores a copy: no value is ever
// freed twice, and no value ends up inside itself.
// Only the program's own real values with data apart give it up; the rest
// stay whole with their owners.
TEST_F(Values, OnlyTheProgramsLargeRealValuesHandTheirDataOver) {
    // Not passed to keep, because takeData ends this value below. 100 x 3 makes index 299 the last
    // element.
    kxArray *large = kxCreateDoubleMatrix(100, 3, kxREAL);
    kxGetPr(large)[299] = 4.5;
    const std::size_t before = hostrt::allocation().values;
    double *data = static_cast<double *>(hostrt::takeData(large));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[299], 4.5);
    EXPECT_EQ(hostrt::allocation().values, before - 1) << "the value is gone";
    std::free(data);

    kxArray *cell = keep(kxCreateCellMatrix(1, 1));
    kxSetCell(cell, 0, kxCreateDoubleMatrix(100, 3, kxREAL));
    // Each one misses a different condition: the first is small, the second complex, the third a
    // cell, and the fourth is large and real but belongs to a cell.
    kxArray *kept[] = {keep(kxCreateDoubleMatrix(1, 2, kxREAL)), keep(kxCreateDoubleMatrix(100, 3, kxCOMPLEX)),
                       keep(kxCreateCellMatrix(1, 1)), kxGetCell(cell, 0)};
    for (kxArray *value : kept) {
        EXPECT_EQ(hostrt::takeData(value), nullptr);
        // A refusal must not leave a half-emptied value behind: its dimensions still agree with
        // its element count.
        EXPECT_EQ(kxGetNumberOfElements(value), kxGetM(value) * kxGetN(value));
    }
    kxGetPr(kept[0])[1] = 1.0;
    EXPECT_EQ(kxGetPr(kept[0])[1], 1.0);
}

TEST_F(Values, AValueNeverGetsTwoOwners) {
    kxArray *cell = keep(kxCreateCellMatrix(1, 2));
    kxArray *number = kxCreateDoubleScalar(7);
    kxSetCell(cell, 0, number);
    // The number now belongs to slot 0, so slot 1 gets a copy of it.
    kxSetCell(cell, 1, number);
    kxArray **elements = static_cast<kxArray **>(kxGetData(cell));
    EXPECT_EQ(elements[0], number);
    EXPECT_NE(elements[1], number);
    EXPECT_EQ(kxGetScalar(elements[1]), 7.0);
    kxSetCell(cell, 0, number);  // already there: kept as it is
    EXPECT_EQ(elements[0], number);

    const char *names[] = {"self"};
    kxArray *s = keep(kxCreateStructMatrix(1, 1, 1, names));
    // The copy is made before the field is set, so the inner structure has the field "self" but
    // nothing in it. This is what ends the nesting.
    kxSetField(s, 0, "self", s);
    kxArray *inner = kxGetField(s, 0, "self");
    ASSERT_NE(inner, s);
    EXPECT_EQ(kxGetField(inner, 0, "self"), nullptr);

    kxArray *outer = keep(kxCreateCellMatrix(1, 1));
    // Not passed to keep: storing it on the next line makes outer its owner.
    kxArray *nested = kxCreateCellMatrix(1, 1);
    kxSetCell(outer, 0, nested);
    kxSetCell(nested, 0, outer);  // outer holds nested: it can only be a copy
    EXPECT_EQ(static_cast<kxArray **>(kxGetData(outer))[0], nested);
    EXPECT_NE(static_cast<kxArray **>(kxGetData(nested))[0], outer);
    kxDestroyArray(elements[1]);  // inside a cell: the cell keeps it
    EXPECT_EQ(kxGetScalar(elements[1]), 7.0);
}

}  // namespace
