// The buffers of the image planes: plain allocations for small planes, and
// for large ones buffers on 2 MiB boundaries backed by huge pages where the
// kernel can.
#include "planes.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

PlaneBuffer planebuffer(std::size_t size)
{
    constexpr std::size_t hugepage = std::size_t{1} << 21;
    void* buffer = nullptr;
    if (size < hugepage) {
        buffer = std::malloc(size == 0 ? 1 : size);
        if (buffer == nullptr)
            throw std::bad_alloc();
        return PlaneBuffer(static_cast<std::uint8_t*>(buffer));
    }
    if (posix_memalign(&buffer, hugepage, size) != 0)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the buffer works the same. A huge page
    // is cleared whole when it is first touched, so the tail that does not
    // fill one keeps small pages.
    madvise(buffer, size / hugepage * hugepage, MADV_HUGEPAGE);
#endif
    return PlaneBuffer(static_cast<std::uint8_t*>(buffer));
}
