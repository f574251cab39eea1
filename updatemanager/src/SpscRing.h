#pragma once
// A wait-free queue between exactly one producer thread and one consumer
// thread. One slot always stays empty, so SlotCount slots hold SlotCount - 1
// entries and "full" never looks like "empty". Each side publishes its index
// with a release store after touching the slot and reads the other side's
// index with an acquire load; the two indices sit on separate cache lines so
// the threads do not fight over one line.

#include <array>
#include <atomic>
#include <cstddef>

namespace Norvale::UpdateManager
{
template <typename T, std::size_t SlotCount>
class SpscRing
{
    static_assert(SlotCount >= 2, "one slot always stays empty");

public:
    static constexpr std::size_t capacity = SlotCount - 1;

    // Producer side. False when the ring is full.
    bool push(const T& value)
    {
        const std::size_t write = writeIndex.load(std::memory_order_relaxed);
        const std::size_t next = advance(write);
        if (next == readIndex.load(std::memory_order_acquire))
            return false;
        slots[write] = value;
        writeIndex.store(next, std::memory_order_release);
        return true;
    }

    // Consumer side. False when the ring is empty.
    bool pop(T& value)
    {
        const std::size_t read = readIndex.load(std::memory_order_relaxed);
        if (read == writeIndex.load(std::memory_order_acquire))
            return false;
        value = slots[read];
        readIndex.store(advance(read), std::memory_order_release);
        return true;
    }

    // Either side may ask; the answer can be stale by the time it is used
    // only in the direction that is safe for the asking side.
    bool empty() const
    {
        return readIndex.load(std::memory_order_acquire) == writeIndex.load(std::memory_order_acquire);
    }
    bool full() const
    {
        return advance(writeIndex.load(std::memory_order_acquire)) == readIndex.load(std::memory_order_acquire);
    }

private:
    static constexpr std::size_t advance(std::size_t index) { return index + 1 == SlotCount ? 0 : index + 1; }

    alignas(64) std::atomic<std::size_t> writeIndex{0};
    alignas(64) std::atomic<std::size_t> readIndex{0};
    alignas(64) std::array<T, SlotCount> slots{};
};
} // namespace Norvale::UpdateManager
