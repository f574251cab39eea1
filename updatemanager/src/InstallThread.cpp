/*
 * Runs install and uninstall jobs one at a time on one worker thread, which the constructor
 * starts. Push hands in a job pointer; the worker pops it, runs it through RunJob and passes it
 * back through the result queue, which callers drain with PopResult. The caller reads the outcome
 * from the job's status, message, busy and progress fields. An install first checks that the file
 * exists and that its MD5 matches the expected value. It then either extracts a zip archive or
 * runs the program, retrying a failed silent run once in interactive mode. The destructor sets
 * stopRequested, wakes the worker and joins it.
 */
#include "InstallThread.h"

#include "ConfirmationFile.h"
#include "FileHelpers.h"
#include "ZipExtraction.h"

#include "platform/Process.h"
#include "support/CLog.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

namespace Norvale::UpdateManager
{
namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace
{
// The longest wait between queue checks while idle; Push and the destructor can end it sooner.
constexpr auto idleSleep = 500ms;

std::string quotedArgument(const std::string& path)
{
    // Quotes are added only where missing: C:\a b\setup.exe becomes "C:\a b\setup.exe", and a path
    // that is already quoted is left as it is.
    std::string quoted = path;
    if (quoted.empty() || quoted.front() != '"')
        quoted.insert(quoted.begin(), '"');
    if (quoted.size() < 2 || quoted.back() != '"')
        quoted.push_back('"');
    return quoted;
}

std::string unquotedProgram(const std::string& path)
{
    // The program path is passed to spawnAndWait without quotes; only the first argument keeps
    // them.
    std::string program = path;
    if (!program.empty() && program.front() == '"')
        program.erase(program.begin());
    if (!program.empty() && program.back() == '"')
        program.pop_back();
    return program;
}

// what carries its own spaces for the log line; the result is whatever spawnAndWait reports.
bool runProgram(const char* what, const std::string& path, bool silent, const std::string& extraArgument)
{
    logTo("install", LogLevel::Notice, "Open", silent ? " silent" : "", what, path);
    std::vector<std::string> arguments{quotedArgument(path)};
    if (silent)
    {
        arguments.emplace_back("/VERYSILENT");
        arguments.emplace_back("/NORESTART");
    }
    if (!extraArgument.empty())
        arguments.push_back(extraArgument);
    return Platform::spawnAndWait(unquotedProgram(path), arguments);
}

// busy false tells the caller that the job has stopped running.
void failJob(Installer& job, std::string message)
{
    job.message = std::move(message);
    job.status = ProductStatus::InstallError;
    job.busy = false;
}

void failRunWithError(Installer& job, const std::string& path, const std::exception& error)
{
    logTo("install", LogLevel::Error, "Failed to run installer: ", error.what());
    failJob(job, "Failed to run installer " + path + " " + error.what() + "\n");
}

// Checks a downloaded file before anything of it runs. A missing expected
// checksum is refused too: downloaded code is never run unchecked.
bool checksumAccepted(Installer& job, const fs::path& file, const std::string& expected)
{
    const std::string path = file.string();
    if (expected.empty())
    {
        logTo("install", LogLevel::Error, "No expected checksum for installer ", path);
        failJob(job, "Checksum missing " + path + "\n");
        return false;
    }
    // The expected text must equal ComputeFileMd5's output exactly, letter case included.
    if (expected != ComputeFileMd5(path))
    {
        logTo("install", LogLevel::Error, "Invalid checksum of installer ", path);
        failJob(job, "Checksum failed " + path + "\n");
        return false;
    }
    return true;
}

// A downloaded file carries no execute permission.
void makeRunnable(const std::string& path)
{
    // The failure is only logged; the run that follows reports its own failure if the file cannot
    // start.
    if (!Platform::addOwnerExecutePermission(path))
        logTo("install", LogLevel::Warning, "Could not make installer executable: ", path);
}
} // namespace

// Run may begin as soon as worker is constructed, so everything Run touches must already be
// initialised by then.
InstallThread::InstallThread() : worker([this] { Run(); })
{
}

InstallThread::~InstallThread()
{
    stopRequested.exchange(true);
    {
        // Locking and releasing the mutex between setting the flag and notifying means a worker
        // checking its wait predicate either sees the flag or is already waiting, so the notify
        // cannot be lost.
        std::lock_guard<std::mutex> lock(idleMutex);
    }
    idleWake.notify_all();
    try
    {
        worker.join();
    }
    catch (const std::system_error&)
    {
        // Destroyed from the worker itself: nothing to wait for.
    }
}

bool InstallThread::Push(Installer* job)
{
    // A null job is refused, and a full queue makes Push return false with the job not queued.
    if (job == nullptr)
        return false;
    if (!jobQueue.push(job))
    {
        logTo("install", LogLevel::Error, "Installer command for ", job->installerFile.string(),
              " failed to be pushed in the queue.");
        return false;
    }
    // Cuts the idle sleep short, so that a job starts at once instead of up to
    // 500 ms later. Without the lock a wake-up can be missed; the sleep then ends
    // on its own as before.
    idleWake.notify_one();
    return true;
}

bool InstallThread::PopResult(Installer*& job)
{
    // Does not block; returns false when no job is waiting to be handed back.
    return resultQueue.pop(job);
}

void InstallThread::IdleWait(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(idleMutex);
    // The predicate is checked before sleeping, so a job pushed just before the wait ends it at
    // once.
    idleWake.wait_for(lock, duration, [this] { return stopRequested.load() || !jobQueue.empty(); });
}

void InstallThread::Run()
{
    logTo("install", LogLevel::Info, "Start install thread");
    if (stopRequested)
        return;
    for (;;)
    {
        if (jobQueue.empty() || stopRequested)
        {
            if (!stopRequested)
                IdleWait(idleSleep);
            // Checked again after the wait, so a wake from the destructor ends the loop without
            // taking another job.
            if (stopRequested)
                return;
            continue;
        }
        Installer* job = nullptr;
        if (!jobQueue.pop(job) || job == nullptr)
            continue;
        // Each popped job is handed back whatever its outcome.
        RunJob(*job);
        HandBack(job);
    }
}

void InstallThread::RunJob(Installer& job)
{
    try
    {
        // Each run starts with an empty message; the failure paths write or append their own.
        job.message.clear();
        if (job.status == ProductStatus::InstallInProgress)
        {
            // A non-empty componentFilter takes the component path even when UsesComponents is
            // false.
            if (UsesComponents(job) || !job.componentFilter.empty())
                InstallComponents(job, job.componentFilter);
            else
                InstallSingle(job);
        }
        else if (job.status == ProductStatus::UninstallInProgress)
        {
            job.busy = true;
            // On failure the status stays UninstallInProgress and no message is written; any other
            // status hands the job back unchanged.
            if (RunUninstaller(job.uninstallerFile.string(), job.silent))
                job.status = ProductStatus::UninstallComplete;
            job.busy = false;
        }
    }
    catch (const std::exception& error)
    {
        // The worker outlives any one job.
        failRunWithError(job, job.installerFile.string(), error);
    }
}

void InstallThread::HandBack(Installer* job)
{
    // A full result ring is drained by the engine's next poll; dropping the
    // job instead would leave its product waiting forever.
    while (!resultQueue.push(job))
    {
        // On shutdown the job is left unreturned rather than blocking the destructor's join.
        if (stopRequested)
            return;
        IdleWait(50ms);
    }
}

bool InstallThread::RunInstaller(Installer& job, const std::string& path, bool silent)
{
    const bool succeeded = runProgram(" installer ", path, silent, job.installerArguments);
    // The arguments are used by the first run only, so an interactive retry, and every later
    // component of the same job, runs without them.
    job.installerArguments.clear();
    return succeeded;
}

bool InstallThread::RunUninstaller(const std::string& path, bool silent)
{
    return runProgram(" uninstaller ", path, silent, std::string());
}

void InstallThread::InstallSingle(Installer& job)
{
    const std::string path = job.installerFile.string();
    logTo("install", LogLevel::Notice, "Run ", path, " ", job.installerArguments);
    // Set to -1.0 for the whole run, since no progress is tracked here.
    job.installProgress = -1.0;
    job.busy = true;
    try
    {
        if (!fs::exists(job.installerFile))
        {
            logTo("install", LogLevel::Error, job.installerFile, " does not exist");
            failJob(job, "Install dont exist " + path + "\n");
            return;
        }
        // Runs before the zip check, so archives are verified like programs.
        if (!checksumAccepted(job, job.installerFile, job.expectedChecksum))
            return;
        if (ReadConfirmedExtension(job.installerFile) == ".zip")
        {
            if (ExtractArchive(job, job.installerFile))
            {
                job.status = ProductStatus::InstallComplete;
            }
            else
            {
                // A failed extraction sets Error, not InstallError.
                job.status = ProductStatus::Error;
                logTo("install", LogLevel::Error, "Unzip failed of installer ", path);
                job.message = "Unzip failed " + path + "\n";
            }
            return;
        }

        makeRunnable(path);
        // With silent set, a failed silent run is retried interactively once; without it, one
        // interactive run decides.
        if (RunInstaller(job, path, job.silent))
        {
            logTo("install", LogLevel::Notice, "Install ok for installer ", path);
            job.status = ProductStatus::InstallComplete;
        }
        else if (job.silent && RunInstaller(job, path, false))
        {
            logTo("install", LogLevel::Notice,
                  "Install firstly failed with silent install then succeed for installer ", path);
            job.status = ProductStatus::InstallComplete;
        }
        else
        {
            logTo("install", LogLevel::Error, "Install failed for installer ", path);
            job.message += "\nInstall failed " + path + "\n";
            job.status = ProductStatus::InstallError;
        }
        job.busy = false;
    }
    catch (const std::exception& error)
    {
        failRunWithError(job, path, error);
    }
}

void InstallThread::InstallComponents(Installer& job, const std::string& filter)
{
    job.installProgress = -1.0;
    job.busy = true;
    if (!filter.empty())
    {
        // A filter selects the first component whose kind equals it; when none matches, the method
        // returns without changing the status.
        const auto entry = std::find_if(job.components.begin(), job.components.end(),
                                        [&](const ComponentEntry& candidate) { return candidate.kind == filter; });
        if (entry == job.components.end())
            return;
        if (!InstallOneComponent(job, *entry, filter))
            return;
    }
    else
    {
        for (auto& entry : job.components)
        {
            // Components run in list order, and the first failure stops the rest.
            if (!InstallOneComponent(job, entry, filter))
            {
                logTo("install", LogLevel::Error, "Failed to run installer: ", entry.file.string());
                job.status = ProductStatus::InstallError;
                job.busy = false;
                return;
            }
        }
    }
    job.status = ProductStatus::InstallComplete;
    job.busy = false;
}

bool InstallThread::InstallOneComponent(Installer& job, ComponentEntry& entry, const std::string& filter)
{
    // Without a filter, only components in InstallerAvailable are run and the others count as
    // done; a filtered component runs whatever its state.
    if (filter.empty() && entry.state != ProductStatus::InstallerAvailable)
        return true;
    const std::string path = entry.file.string();
    logTo("install", LogLevel::Notice, "Run ", path, " ", job.installerArguments);
    try
    {
        if (!fs::exists(entry.file))
        {
            logTo("install", LogLevel::Error, entry.file, " does not exist");
            failJob(job, "Install dont exist " + path + "\n");
            return false;
        }
        if (!checksumAccepted(job, entry.file, entry.checksum))
            return false;
        if (ReadConfirmedExtension(entry.file) == ".zip")
        {
            if (ExtractArchive(job, entry.file))
            {
                entry.state = ProductStatus::InstallComplete;
                job.status = ProductStatus::InstallInProgress;
                return true;
            }
            entry.state = ProductStatus::Error;
            job.status = ProductStatus::Error;
            logTo("install", LogLevel::Error, "Unzip failed for installer ", path);
            job.message = "Unzip failed " + path + "\n";
            return false;
        }

        makeRunnable(path);
        // Components always try a silent run first; the interactive retry follows only when the
        // job itself is silent.
        bool succeeded = RunInstaller(job, path, true);
        if (succeeded)
        {
            logTo("install", LogLevel::Notice, "Install ok for installer ", path);
        }
        else if (job.silent && RunInstaller(job, path, false))
        {
            succeeded = true;
            logTo("install", LogLevel::Notice,
                  "Install firstly failed with silent install then succeed for installer ", path);
        }
        if (succeeded)
        {
            entry.state = ProductStatus::InstallComplete;
            // The job stays InstallInProgress between components; InstallComponents sets
            // InstallComplete after the last one.
            job.status = ProductStatus::InstallInProgress;
            job.busy = true;
            return true;
        }
        job.status = ProductStatus::InstallError;
        job.busy = false;
        job.message += "\nInstall failed " + path + "\n";
        logTo("install", LogLevel::Error, "Error during install of ", path);
        return false;
    }
    catch (const std::exception& error)
    {
        failRunWithError(job, path, error);
        return false;
    }
}

bool InstallThread::ExtractArchive(const Installer& job, const fs::path& archive)
{
    std::string archivePath = archive.string();
    // An empty extractFolder means the archive's own folder is used.
    std::string target = job.extractFolder.empty() ? archive.parent_path().string() : job.extractFolder;
    std::replace(archivePath.begin(), archivePath.end(), '\\', '/');
    std::replace(target.begin(), target.end(), '\\', '/');
    // A bare name such as "setup.zip" has an empty parent path, so it is extracted into the
    // current directory.
    if (target.empty())
        target = ".";
    return ExtractZipArchive(archivePath, target);
}
} // namespace Norvale::UpdateManager
