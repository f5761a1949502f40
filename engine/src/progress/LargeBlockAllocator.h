#ifndef BIM_PROGRESS_LARGEBLOCKALLOCATOR_H
#define BIM_PROGRESS_LARGEBLOCKALLOCATOR_H

#include <cstddef>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

// Allocator for the per-element arrays of a large building (a million elements make arrays of
// several MiB). Blocks of 2 MiB and more are mapped on their own, aligned to 2 MiB and marked for
// transparent huge pages: filling such an array then takes one page fault per 2 MiB instead of
// one per 4 KiB, and a fresh page costs microseconds to fault on virtual machines. Where huge
// pages are off or none is free, the kernel uses small pages as for any other mapping. Smaller
// blocks, and every block on other systems, come from operator new.
template <typename T>
class LargeBlockAllocator
{
public:
    typedef T value_type;

    LargeBlockAllocator() = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&)
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
#if defined(__linux__)
        if (bytes >= kHugePage)
        {
            if (bytes > std::size_t(-1) - 2 * kHugePage)
                throw std::bad_alloc();
            const std::size_t size = roundUp(bytes);
            // Map one huge page more than needed and keep the aligned part.
            void* mapped = mmap(0, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED)
                throw std::bad_alloc();
            char* begin = static_cast<char*>(mapped);
            char* aligned = begin + (kHugePage - reinterpret_cast<std::size_t>(begin) % kHugePage) % kHugePage;
            if (aligned > begin)
                munmap(begin, std::size_t(aligned - begin));
            char* end = begin + size + kHugePage;
            if (end > aligned + size)
                munmap(aligned + size, std::size_t(end - (aligned + size)));
            madvise(aligned, size, MADV_HUGEPAGE);
            return reinterpret_cast<T*>(aligned);
        }
#endif
        return static_cast<T*>(::operator new(bytes));
    }

    void deallocate(T* p, std::size_t n)
    {
#if defined(__linux__)
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= kHugePage)
        {
            munmap(p, roundUp(bytes));
            return;
        }
#endif
        ::operator delete(p);
        (void)n;
    }

    template <typename U>
    bool operator==(const LargeBlockAllocator<U>&) const
    {
        return true;
    }
    template <typename U>
    bool operator!=(const LargeBlockAllocator<U>&) const
    {
        return false;
    }

private:
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;

    static std::size_t roundUp(std::size_t bytes)
    {
        return (bytes + kHugePage - 1) / kHugePage * kHugePage;
    }
};

// A vector of one entry per element of a building.
template <typename T>
using LargeVector = std::vector<T, LargeBlockAllocator<T> >;

#endif
