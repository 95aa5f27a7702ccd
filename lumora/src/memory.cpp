// Row and array allocation. Sizes are checked for overflow before any
// allocation, and a failed allocation ends the run.
#include "internal.h"

#include <cstdlib>

namespace lumora {

bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t* result) {
    return !__builtin_mul_overflow(a, b, result);
}

}  // namespace lumora

namespace {

void* allocate(std::uint64_t bytes, const char* what) {
    if (bytes > PTRDIFF_MAX)
        pm_error("cannot allocate %s: size too large", what);
    void* block = std::malloc(bytes ? bytes : 1);
    if (!block)
        pm_error("out of memory allocating %s of %llu bytes", what,
                 static_cast<unsigned long long>(bytes));
    return block;
}

std::uint64_t rowbytes(int count, int size) {
    std::uint64_t bytes = 0;
    if (count < 0 || size <= 0 ||
        !lumora::multiply(static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(size), &bytes))
        pm_error("cannot allocate a row of %d elements of %d bytes", count, size);
    return bytes;
}

}  // namespace

void* pm_allocrow(int count, int size) { return allocate(rowbytes(count, size), "a row"); }

void pm_freerow(void* row) { std::free(row); }

void** pm_allocarray(int cols, int rows, int size) {
    const std::uint64_t bytes = rowbytes(cols, size);
    if (rows < 0)
        pm_error("cannot allocate an array of %d rows", rows);
    auto** array = static_cast<void**>(
        allocate(static_cast<std::uint64_t>(rows) * sizeof(void*), "an array of rows"));
    for (int row = 0; row < rows; ++row)
        array[row] = allocate(bytes, "a row");
    return array;
}

void pm_freearray(void* array, int rows) {
    if (!array)
        return;
    auto** rowpointers = static_cast<void**>(array);
    for (int row = 0; row < rows; ++row)
        std::free(rowpointers[row]);
    std::free(rowpointers);
}
