/*
 * Hashes a download's blocks on a worker thread through a two-slot hand-off. Hash puts a block
 * into pending, and Run feeds it to the digest outside the lock and then moves it to hashed, from
 * where the next Hash call returns it. Finish and the destructor both wait for pending to drain
 * first.
 */
#include "PipelinedMd5.h"

namespace Norvale::UpdateManager
{
// The OpenSSL-backed engine: several times faster than the portable MD5Engine.
PipelinedMd5::PipelinedMd5(std::size_t size) : blockSize(size), md5("MD5"), worker([this] { Run(); }) {}

PipelinedMd5::~PipelinedMd5()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

std::unique_ptr<char[]> PipelinedMd5::Hash(std::unique_ptr<char[]> block, std::size_t size)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Blocks until the worker has taken the previous block, so at most one block waits at a time.
    changed.wait(lock, [this] { return pending == nullptr; });
    pending = std::move(block);
    pendingSize = size;
    // After the first call, the wait above ensures hashed holds the previous block, so two buffers
    // take turns.
    std::unique_ptr<char[]> next = std::move(hashed);
    lock.unlock();
    changed.notify_all();
    // Two blocks in turn once the first one came back; a new one until then.
    return next ? std::move(next) : std::make_unique<char[]>(blockSize);
}

std::string PipelinedMd5::Finish()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return pending == nullptr; });
    return Poco::DigestEngine::digestToHex(md5.digest());
}

void PipelinedMd5::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true)
    {
        changed.wait(lock, [this] { return pending != nullptr || stopping; });
        // A stop takes effect only once nothing is pending, so a block handed over before
        // destruction still gets hashed.
        if (pending == nullptr)
            return;
        const char* data = pending.get();
        const std::size_t size = pendingSize;
        lock.unlock();
        md5.update(data, size);
        lock.lock();
        hashed = std::move(pending);
        changed.notify_all();
    }
}
} // namespace Norvale::UpdateManager
