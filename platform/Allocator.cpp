#include "platform/Allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void FixAllocatorThresholds()
{
#if defined(__GLIBC__)
    // glibc's own starting value; setting it turns the moving threshold off.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}
