#pragma once
// Lazily created process-wide objects. Each T has its own holder, mutex and
// "created" flag; creation and destruction are serialised by that mutex.

#include <atomic>
#include <memory>
#include <mutex>

template <typename T>
class CSingleton
{
public:
    virtual ~CSingleton() = default;

    static T& instance()
    {
        if (created().load(std::memory_order_acquire))
            return *holder();
        std::lock_guard<std::mutex> lock(mutex());
        if (!created().load(std::memory_order_relaxed))
        {
            holder().reset(new T());
            created().exchange(true, std::memory_order_acq_rel);
        }
        return *holder();
    }

    static void destroyInstance()
    {
        if (!created().load(std::memory_order_acquire))
            return;
        std::unique_ptr<T> doomed;
        {
            std::lock_guard<std::mutex> lock(mutex());
            if (!created().load(std::memory_order_relaxed))
                return;
            doomed = std::move(holder());
            created().exchange(false, std::memory_order_acq_rel);
        }
        // Deleted outside the lock: a destructor that joins a thread must not
        // hold up (or deadlock with) a concurrent instance() call.
        doomed.reset();
    }

    static bool exists() { return created().load(std::memory_order_acquire); }

protected:
    CSingleton() = default;

private:
    static std::unique_ptr<T>& holder()
    {
        static std::unique_ptr<T> object;
        return object;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::atomic<bool>& created()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }
};
