#pragma once
// The one worker that runs installers, so that installing never blocks the
// window. Jobs (Installer pointers) arrive through one lock-free ring and go
// back through another; the engine's poll is the only producer of jobs and
// the only consumer of results.

#include "Installer.h"
#include "SpscRing.h"

#include "support/CSingleton.h"

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Norvale::UpdateManager
{
class InstallThread : public CSingleton<InstallThread>
{
public:
    using Ring = SpscRing<Installer*, 129>;

    // Stops the worker after its current job and waits for it.
    ~InstallThread() override;

    // Queues a job whose status is InstallInProgress (or UninstallInProgress).
    // False for a null job or a full queue (128 jobs waiting).
    bool Push(Installer* job);

    // Takes the next finished job; false when there is none.
    bool PopResult(Installer*& job);

    // The steps of one job. They run on the worker; they are public so that
    // each can be exercised on its own.
    static bool RunInstaller(Installer& job, const std::string& path, bool silent);
    static bool RunUninstaller(const std::string& path, bool silent);
    static void InstallSingle(Installer& job);
    static void InstallComponents(Installer& job, const std::string& filter);
    static bool InstallOneComponent(Installer& job, ComponentEntry& entry, const std::string& filter);
    static bool ExtractArchive(const Installer& job, const boost::filesystem::path& archive);

private:
    friend class CSingleton<InstallThread>;
    InstallThread();

    void Run();
    void RunJob(Installer& job);
    void HandBack(Installer* job);
    // Sleeps up to the given time; returns early when a stop is requested or a job arrives.
    void IdleWait(std::chrono::milliseconds duration);

    std::atomic<bool> stopRequested{false};
    Ring jobQueue;
    Ring resultQueue;
    std::mutex idleMutex;
    std::condition_variable idleWake;
    std::thread worker;
};
} // namespace Norvale::UpdateManager
