#pragma once
// A value that one thread writes while another polls it. Each load and store
// is a whole word (relaxed order is enough: the reader only shows the value,
// the hand-over of everything else goes through the install thread's rings).
// Copying takes a snapshot, so records holding one stay ordinary values.

#include <atomic>

namespace Norvale::UpdateManager
{
template <typename T>
class RelaxedAtomic
{
public:
    static_assert(std::atomic<T>::is_always_lock_free, "polled values must be lock-free words");

    RelaxedAtomic() = default;
    RelaxedAtomic(T initial) : value(initial) {}
    RelaxedAtomic(const RelaxedAtomic& other) : value(other.load()) {}
    RelaxedAtomic& operator=(const RelaxedAtomic& other)
    {
        store(other.load());
        return *this;
    }
    RelaxedAtomic& operator=(T newValue)
    {
        store(newValue);
        return *this;
    }

    T load() const { return value.load(std::memory_order_relaxed); }
    void store(T newValue) { value.store(newValue, std::memory_order_relaxed); }
    operator T() const { return load(); }

private:
    std::atomic<T> value{};
};
} // namespace Norvale::UpdateManager
