/*
 * Tries the driver host's shared memory first, then the heap; Free must get the flag Allocate set,
 * since it picks the matching release.
 */
#include "SharedBuffer.h"

#include "host/HostClient.h"

#include <new>

namespace SharedMemory {

void* Allocate(std::size_t bytes, bool& shared)
{
    if (void* data = HostClient::AllocateShared(bytes)) {
        shared = true;
        return data;
    }
    shared = false;
    // Throws std::bad_alloc when this fails too, so callers never see null.
    return ::operator new(bytes, std::align_val_t(64));
}

void Free(void* data, bool shared) noexcept
{
    // The heap branch must repeat the alignment given to new.
    if (shared)
        HostClient::FreeShared(data);
    else
        ::operator delete(data, std::align_val_t(64));
}

}  // namespace SharedMemory
