// Row and array allocation. Sizes are checked for overflow before any
// allocation, and a failed allocation ends the run. Every block handed out
// carries a small header that links it into one list of live blocks, so that
// pm_releaserows can free whatever a run ended early left behind.
#include "internal.h"

#include <cstddef>
#include <cstdlib>

namespace lumora {

bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t* result)
{
    return !__builtin_mul_overflow(a, b, result);
}

}  // namespace lumora

namespace {

// The header in front of every block; its size keeps the block aligned for
// any type.
struct alignas(std::max_align_t) BlockHeader {
    BlockHeader* previous;
    BlockHeader* next;
    std::uint64_t bytes;
};

// The list of live blocks, circular through this sentinel, and the bytes
// they hold together.
BlockHeader liveblocks = {&liveblocks, &liveblocks, 0};
std::uint64_t livebytes = 0;

void link(BlockHeader* header)
{
    livebytes += header->bytes;
    header->previous = &liveblocks;
    header->next = liveblocks.next;
    liveblocks.next->previous = header;
    liveblocks.next = header;
}

void unlink(BlockHeader* header)
{
    livebytes -= header->bytes;
    header->previous->next = header->next;
    header->next->previous = header->previous;
}

BlockHeader* headerof(void* block) { return static_cast<BlockHeader*>(block) - 1; }

std::uint64_t rowbytes(int count, int size)
{
    std::uint64_t bytes = 0;
    if (count < 0 || size <= 0 ||
        !lumora::multiply(static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(size),
                          &bytes))
        pm_error("cannot allocate a row of %d elements of %d bytes", count, size);
    return bytes;
}

void releaseblock(void* block)
{
    if (!block)
        return;
    BlockHeader* header = headerof(block);
    unlink(header);
    std::free(header);
}

}  // namespace

namespace lumora {

void* allocateblock(std::uint64_t bytes, const char* what, std::FILE* input)
{
    if (bytes > PTRDIFF_MAX - sizeof(BlockHeader))
        pm_error("cannot allocate %s: size too large", what);
    if (livebytes + bytes > freememory)
        checkrowmemory(livebytes + bytes, input);
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
    if (!header)
        pm_error("out of memory allocating %s of %llu bytes", what,
                 static_cast<unsigned long long>(bytes));
    header->bytes = bytes;
    link(header);
    return header + 1;
}

void* resizeblock(void* block, std::uint64_t bytes, const char* what)
{
    if (!block)
        return allocateblock(bytes, what);
    if (bytes > PTRDIFF_MAX - sizeof(BlockHeader))
        pm_error("cannot allocate %s: size too large", what);
    BlockHeader* header = headerof(block);
    if (bytes > header->bytes && livebytes + (bytes - header->bytes) > freememory)
        checkrowmemory(livebytes + (bytes - header->bytes), nullptr);
    unlink(header);
    const std::uint64_t oldbytes = header->bytes;
    header->bytes = bytes;
    auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + bytes));
    if (!moved) {
        header->bytes = oldbytes;
        link(header);
        pm_error("out of memory allocating %s of %llu bytes", what,
                 static_cast<unsigned long long>(bytes));
    }
    link(moved);
    return moved + 1;
}

}  // namespace lumora

void* pm_allocrow(int count, int size)
{
    return lumora::allocateblock(rowbytes(count, size), "a row");
}

void pm_freerow(void* row) { releaseblock(row); }

void** pm_allocarray(int cols, int rows, int size)
{
    const std::uint64_t bytes = rowbytes(cols, size);
    if (rows < 0)
        pm_error("cannot allocate an array of %d rows", rows);
    auto** array = static_cast<void**>(lumora::allocateblock(
        static_cast<std::uint64_t>(rows) * sizeof(void*), "an array of rows"));
    for (int row = 0; row < rows; ++row)
        array[row] = lumora::allocateblock(bytes, "a row");
    return array;
}

void pm_freearray(void* array, int rows)
{
    if (!array)
        return;
    auto** rowpointers = static_cast<void**>(array);
    for (int row = 0; row < rows; ++row)
        releaseblock(rowpointers[row]);
    releaseblock(rowpointers);
}

void pm_releaserows(void)
{
    while (liveblocks.next != &liveblocks) {
        BlockHeader* header = liveblocks.next;
        unlink(header);
        std::free(header);
    }
}
