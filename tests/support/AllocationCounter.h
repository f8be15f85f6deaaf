#pragma once

#include <atomic>
#include <cstddef>

namespace orvo::test
{
// Counts heap allocations made on the calling thread while a scope is open.
// The counting operator new lives in AllocationCounter.cpp, which every test
// executable links.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    std::size_t count() const noexcept;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

private:
    std::size_t startCount;
};
} // namespace orvo::test
