/*
 * Tests the installer stage of the update manager: single installers, component lists and zip
 * archives through InstallThread's static helpers, then the background worker through Push and
 * PopResult. InstallJobTest gives each test one Installer job whose installer is a shell script
 * that logs its arguments and exits with chosen codes. Each test compares the logged argument
 * lists with the status, busy flag, message and log lines the job ends with. Each script's
 * checksum is taken after the script is written, so a changed file or expectedChecksum makes the
 * job refuse it. InstallWorkerTest reuses that fixture and calls destroyInstance after each test.
 */
#include "ConfirmationFile.h"
#include "FileHelpers.h"
#include "InstallThread.h"

#include "common/CapturedLog.h"
#include "common/InstallTestFiles.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Norvale::UpdateManager;
using namespace InstallTestFiles;
namespace fs = boost::filesystem;
using Runs = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

namespace
{
// The pair that comes first in every silent run recorded below; the interactive retry after a
// failed silent run is recorded with no arguments at all.
const Strings silentArguments{"/VERYSILENT", "/NORESTART"};

// One job on an installer that records its runs. The folder name has a blank,
// so a path that is not quoted would reach the child split in two.
class InstallJobTest : public ::testing::Test
{
protected:
    // Creates the download folder and puts the job in the in-progress state these tests start
    // their install calls from.
    void SetUp() override
    {
        fs::create_directories(folder);
        job.key = {"SKU-1", "soft"};
        job.status = ProductStatus::InstallInProgress;
    }

    // Points the job at a new recording installer whose successive runs exit with exitCodes; for
    // example, {1, 0} fails the first run and passes the second. The checksum is computed last, so
    // it matches the script just written.
    void useInstaller(const std::vector<int>& exitCodes, const std::string& name = "setup tool.sh")
    {
        job.installerFile = folder / name;
        writeRecordingInstaller(job.installerFile, runLog, exitCodes);
        job.expectedChecksum = ComputeFileMd5(job.installerFile.string());
    }

    // A component entry with its own recording installer, ready to install.
    ComponentEntry& addComponent(const std::string& kind, const std::vector<int>& exitCodes,
                                 ProductStatus state = ProductStatus::InstallerAvailable)
    {
        // Each component gets its own script and run log, named by kind, so the runs of different
        // components can be told apart; the blank in the name tests quoting for components too.
        const auto file = folder / (kind + " part.sh");
        writeRecordingInstaller(file, componentRuns(kind), exitCodes);
        // The checksum passed here is the script's own, so the entry passes verification unless a
        // test overwrites entry.checksum.
        AddComponent(job, "https://example.invalid/" + kind, ComputeFileMd5(file.string()), file, "old", "new", kind,
                     kind, "1.0");
        // The state is set after AddComponent so a test can choose one, such as UpToDate, that
        // InstallComponents must skip.
        job.components.back().state = state;
        return job.components.back();
    }

    Runs runs() const { return recordedRuns(runLog); }
    fs::path componentRuns(const std::string& kind) const { return scratch / (kind + ".runs"); }
    std::string installerPath() const { return job.installerFile.string(); }

    // Fields are initialised in declaration order, so scratch exists before folder and runLog are
    // built from it.
    ScratchFolder scratch{"install-job"};
    fs::path folder = scratch / "Down loads";
    fs::path runLog = scratch / "runs.txt";
    Installer job;
};

// Appends more to a copy of first; with(silentArguments, {"--tasks=desktop"}) gives the three-item
// list a silent run with those job arguments records.
Strings with(Strings first, const Strings& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}
} // namespace

TEST_F(InstallJobTest, SingleInstallerRunsAsExpected)
{
    struct Case
    {
        const char* label;
        bool silent;
        std::vector<int> exitCodes;
        ProductStatus status;
        Runs runs;
        std::string errorLine; // the notices stay below the logger's default threshold
    };
    // Each row gives the exit codes of successive runs and the expected outcome. A silent job with
    // {1, 0} fails its silent run, is run again with no arguments, exits 0 and completes. A
    // non-silent job gets one run with only its own arguments and no retry.
    const Case cases[] = {
        {"silent run succeeds", true, {0}, ProductStatus::InstallComplete,
         {with(silentArguments, {"--tasks=desktop"})}, ""},
        {"silent fails, interactive succeeds without the extra arguments", true, {1, 0},
         ProductStatus::InstallComplete, {with(silentArguments, {"--tasks=desktop"}), {}}, ""},
        {"silent and interactive fail", true, {1, 3}, ProductStatus::InstallError,
         {with(silentArguments, {"--tasks=desktop"}), {}}, "Install failed for installer "},
        {"non-silent runs once", false, {2}, ProductStatus::InstallError, {{"--tasks=desktop"}},
         "Install failed for installer "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Removing both the run log and its counter file makes each case's exit codes start again
        // at the first entry and leaves only this case's runs in the log.
        fs::remove(runLog);
        fs::remove(runLog.string() + ".count");
        useInstaller(c.exitCodes);
        // InstallSingle changed these fields in the previous case, so they are reset before each
        // run.
        job.status = ProductStatus::InstallInProgress;
        job.silent = c.silent;
        job.installerArguments = "--tasks=desktop";
        job.message = "";

        testkit::CapturedLog log;
        InstallThread::InstallSingle(job);

        EXPECT_EQ(job.status, c.status);
        EXPECT_FALSE(job.busy);
        // Progress reads -1.0 after every outcome in the table, success or failure.
        EXPECT_EQ(job.installProgress, -1.0);
        // The job's arguments are cleared after the call in every case.
        EXPECT_EQ(job.installerArguments, "");
        EXPECT_EQ(runs(), c.runs);
        if (!c.errorLine.empty())
        {
                EXPECT_TRUE(log.contains(c.errorLine + installerPath())) << log.text();
        }
        // A failed install leaves a message that starts with a newline; a successful one leaves it
        // empty.
        if (c.status == ProductStatus::InstallError)
            EXPECT_EQ(job.message, "\nInstall failed " + installerPath() + "\n");
        else
            EXPECT_EQ(job.message, "");
    }
}

TEST_F(InstallJobTest, InstallerGetsOwnerExecutePermissionBeforeItRuns)
{
    useInstaller({0});
    // Checks that the written script starts without the owner execute bit, so the later check
    // proves that InstallSingle added it.
    ASSERT_EQ(fs::status(job.installerFile).permissions() & fs::owner_exe, fs::no_perms);
    InstallThread::InstallSingle(job);
    EXPECT_EQ(job.status, ProductStatus::InstallComplete);
    EXPECT_NE(fs::status(job.installerFile).permissions() & fs::owner_exe, fs::no_perms);
}

TEST_F(InstallJobTest, PathIsQuotedOnceWhetherOrNotItCarriesQuotes)
{
    useInstaller({0});
    // RunInstaller is called directly, so the execute bit that InstallSingle would add is set here
    // by hand.
    fs::permissions(job.installerFile, fs::add_perms | fs::owner_exe);
    // The path is passed once bare and once in double quotes; both must give the same single
    // argument list, so the path is neither split at the blank nor quoted twice.
    for (const std::string& path : {installerPath(), "\"" + installerPath() + "\""})
    {
        SCOPED_TRACE(path);
        fs::remove(runLog);
        job.installerArguments = "/DIR=x";
        // Passing true gives a silent run, as the recorded silent pair in front of /DIR=x shows.
        EXPECT_TRUE(InstallThread::RunInstaller(job, path, true));
        EXPECT_EQ(runs(), Runs{with(silentArguments, {"/DIR=x"})});
        EXPECT_EQ(job.installerArguments, "");
    }
}

TEST_F(InstallJobTest, UnverifiedInstallerIsNeverRun)
{
    useInstaller({0});
    const std::string correct = job.expectedChecksum;
    // An upper-case copy of the correct digest must also be refused, so the checksum comparison is
    // case-sensitive.
    std::string upper = correct;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case
    {
        const char* label;
        std::string expected;
        std::string message;
        std::string logLine;
    };
    // An empty expected checksum is reported as missing, with its own message and log line, not as
    // a mismatch.
    const Case cases[] = {
        {"wrong checksum", "0123456789abcdef0123456789abcdef", "Checksum failed ", "Invalid checksum of installer "},
        {"upper-case checksum", upper, "Checksum failed ", "Invalid checksum of installer "},
        {"no expected checksum", "", "Checksum missing ", "No expected checksum for installer "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        job.status = ProductStatus::InstallInProgress;
        job.expectedChecksum = c.expected;
        job.silent = true;
        testkit::CapturedLog log;
        InstallThread::InstallSingle(job);
        EXPECT_EQ(job.status, ProductStatus::InstallError);
        EXPECT_FALSE(job.busy);
        EXPECT_EQ(job.message, c.message + installerPath() + "\n");
        EXPECT_TRUE(log.contains(c.logLine + installerPath())) << log.text();
        // No run log and no execute bit show that the checksum check comes before both the
        // permission change and the run.
        EXPECT_FALSE(fs::exists(runLog));
        EXPECT_EQ(fs::status(job.installerFile).permissions() & fs::owner_exe, fs::no_perms);
    }
}

TEST_F(InstallJobTest, MissingInstallerFile)
{
    // The name holds an ampersand and double quotes so the escaping in the log line can be
    // checked.
    job.installerFile = folder / "gone & \"quoted\".exe";
    job.expectedChecksum = "0123456789abcdef0123456789abcdef";
    testkit::CapturedLog log;
    InstallThread::InstallSingle(job);
    EXPECT_EQ(job.status, ProductStatus::InstallError);
    EXPECT_FALSE(job.busy);
    EXPECT_EQ(job.message, "Install dont exist " + installerPath() + "\n");
    // In the log, each & is doubled, each double quote gets & in front of it, and the whole path
    // is quoted, so gone & "quoted".exe appears as "…/gone && &"quoted&".exe"; the job message
    // keeps the raw path.
    EXPECT_TRUE(log.contains("\"" + folder.string() + "/gone && &\"quoted&\".exe\" does not exist")) << log.text();
}

TEST_F(InstallJobTest, ZipInstallerIsExtractedNotRun)
{
    struct Case
    {
        const char* label;
        std::string extractFolder;
        fs::path expectedFolder;
    };
    // An empty extractFolder unpacks beside the archive, inside folder; a named one unpacks there
    // instead.
    const Case cases[] = {
        {"next to the archive", "", folder},
        {"into the extract folder", (scratch / "Plugins").string(), scratch / "Plugins"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Downloaded under a name without the zip extension; the confirmation file says what it is.
        job.installerFile = folder / "setup.exe";
        writeFile(job.installerFile, buildZip({{"plugin/readme.txt", "unpacked"}}));
        job.expectedChecksum = ComputeFileMd5(installerPath());
        // The confirmation entry records the .zip type for this path, and that entry is what makes
        // the job unpack the file rather than run it.
        WriteConfirmation(job, "", ".zip", installerPath());
        job.extractFolder = c.extractFolder;
        job.status = ProductStatus::InstallInProgress;

        InstallThread::InstallSingle(job);
        EXPECT_EQ(job.status, ProductStatus::InstallComplete);
        EXPECT_EQ(readFile(c.expectedFolder / "plugin/readme.txt"), "unpacked");
    }
}

TEST_F(InstallJobTest, DamagedOrHostileZipFailsTheJob)
{
    // One damaged archive and one valid archive whose entry name starts with ../ must both fail
    // the job.
    for (const std::string& bytes : {std::string("PK\x03\x04 damaged"), buildZip({{"../escape.txt", "x"}})})
    {
        job.installerFile = folder / "package.zip";
        writeFile(job.installerFile, bytes);
        job.expectedChecksum = ComputeFileMd5(installerPath());
        job.status = ProductStatus::InstallInProgress;
        testkit::CapturedLog log;
        InstallThread::InstallSingle(job);
        // A failed unzip ends in ProductStatus::Error, not the InstallError that run and checksum
        // failures give.
        EXPECT_EQ(job.status, ProductStatus::Error);
        EXPECT_EQ(job.message, "Unzip failed " + installerPath() + "\n");
        EXPECT_TRUE(log.contains("Unzip failed of installer " + installerPath())) << log.text();
        // From folder, ../escape.txt would land in scratch, so its absence shows that nothing was
        // written outside the target.
        EXPECT_FALSE(fs::exists(scratch / "escape.txt"));
    }
}

TEST_F(InstallJobTest, ComponentsInstallSilentlyFirstAndSkipWhatIsNotDownloaded)
{
    addComponent("core", {0});
    addComponent("skipped", {0}, ProductStatus::UpToDate);
    // Extras fails its silent run and passes the interactive retry, and still counts as installed.
    addComponent("extras", {1, 0});
    job.silent = true;
    // The job's arguments reach only the first component run: core records --once, while the
    // silent run of extras gets just the silent pair.
    job.installerArguments = "--once";

    testkit::CapturedLog log;
    // An empty filter means every component whose state marks it as ready to install.
    InstallThread::InstallComponents(job, "");
    EXPECT_EQ(job.status, ProductStatus::InstallComplete);
    EXPECT_FALSE(job.busy);
    EXPECT_EQ(recordedRuns(componentRuns("core")), Runs{with(silentArguments, {"--once"})});
    EXPECT_FALSE(fs::exists(componentRuns("skipped")));
    EXPECT_EQ(recordedRuns(componentRuns("extras")), (Runs{silentArguments, {}}));
    EXPECT_EQ(job.components[0].state, ProductStatus::InstallComplete);
    EXPECT_EQ(job.components[1].state, ProductStatus::UpToDate);
    EXPECT_EQ(job.components[2].state, ProductStatus::InstallComplete);
}

TEST_F(InstallJobTest, ComponentFailures)
{
    struct Case
    {
        const char* label;
        std::string filter;
        bool silent;
        bool corruptChecksum;
        ProductStatus status;
        bool busy;
        std::size_t runCount;
    };
    // In order, the rows check: a non-silent job runs once; a silent job is retried interactively,
    // so two runs; a checksum mismatch means no run, with or without a filter. When the filter
    // names no entry, nothing runs and the job stays in progress with busy still set.
    const Case cases[] = {
        {"no filter: failed silent run is not repeated unless silent", "", false, false, ProductStatus::InstallError,
         false, 1},
        {"no filter: silent job repeats interactively, both fail", "", true, false, ProductStatus::InstallError, false,
         2},
        {"no filter: checksum mismatch", "", true, true, ProductStatus::InstallError, false, 0},
        {"filter: checksum mismatch", "core", true, true, ProductStatus::InstallError, false, 0},
        {"filter names no entry", "absent", true, false, ProductStatus::InstallInProgress, true, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        fs::remove(componentRuns("core"));
        fs::remove(componentRuns("core").string() + ".count");
        job.components.clear();
        // Exit code 5 on every run, so each run of core fails.
        auto& entry = addComponent("core", {5});
        if (c.corruptChecksum)
            entry.checksum = "ffffffffffffffffffffffffffffffff";
        job.status = ProductStatus::InstallInProgress;
        job.silent = c.silent;
        job.message = "";

        InstallThread::InstallComponents(job, c.filter);
        EXPECT_EQ(job.status, c.status);
        EXPECT_EQ(job.busy, c.busy);
        EXPECT_EQ(recordedRuns(componentRuns("core")).size(), c.runCount);
        if (c.corruptChecksum)
        {
                EXPECT_EQ(job.message, "Checksum failed " + entry.file.string() + "\n");
        }
    }
}

TEST_F(InstallJobTest, ComponentWithoutChecksumIsNotRun)
{
    auto& entry = addComponent("core", {0});
    // With the checksum cleared, the entry must be refused as missing a checksum, as for a single
    // installer.
    entry.checksum.clear();
    InstallThread::InstallComponents(job, "");
    EXPECT_EQ(job.status, ProductStatus::InstallError);
    EXPECT_FALSE(job.busy);
    EXPECT_EQ(job.message, "Checksum missing " + entry.file.string() + "\n");
    EXPECT_FALSE(fs::exists(componentRuns("core")));
}

TEST_F(InstallJobTest, ZipComponentIsExtracted)
{
    const auto file = folder / "content.bin";
    writeFile(file, buildZip({{"sounds/kick.wav", "RIFF"}}));
    AddComponent(job, "https://example.invalid/content", ComputeFileMd5(file.string()), file, "", "h1", "content",
                 "Content", "2.0");
    job.components.back().state = ProductStatus::InstallerAvailable;
    // The confirmation marks this component file as a zip, so it is unpacked into extractFolder
    // instead of being run.
    WriteConfirmation(job, "", ".zip", file.string());
    job.extractFolder = (scratch / "Library").string();

    InstallThread::InstallComponents(job, "");
    EXPECT_EQ(job.status, ProductStatus::InstallComplete);
    EXPECT_EQ(job.components[0].state, ProductStatus::InstallComplete);
    EXPECT_EQ(readFile(scratch / "Library/sounds/kick.wav"), "RIFF");
}

namespace
{
// The real worker: jobs go in through Push and come back through PopResult.
class InstallWorkerTest : public InstallJobTest
{
protected:
    void TearDown() override { InstallThread::destroyInstance(); }

    // Polls PopResult every 5 ms until count results arrive or 120 seconds pass, returning them in
    // arrival order; a short vector then shows a lost result instead of the test hanging.
    static std::vector<Installer*> waitForResults(std::size_t count)
    {
        std::vector<Installer*> results;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (results.size() < count && std::chrono::steady_clock::now() < deadline)
        {
            Installer* done = nullptr;
            if (InstallThread::instance().PopResult(done))
                results.push_back(done);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return results;
    }
};
} // namespace

TEST_F(InstallWorkerTest, RunsPushedJobsAndHandsThemBack)
{
    useInstaller({1, 0});
    job.silent = true;
    // The worker must clear old message text on a job that succeeds.
    job.message = "stale text";
    // An uninstall job runs uninstallerFile and needs its execute bit set by hand, as RunInstaller
    // does.
    Installer uninstall;
    uninstall.status = ProductStatus::UninstallInProgress;
    uninstall.silent = true;
    uninstall.uninstallerFile = folder / "uninstall.sh";
    writeRecordingInstaller(uninstall.uninstallerFile, scratch / "uninstall-runs.txt", {0});
    fs::permissions(uninstall.uninstallerFile, fs::add_perms | fs::owner_exe);
    // A job in no install or uninstall state comes back with its status unchanged but its message
    // cleared.
    Installer untouched;
    untouched.status = ProductStatus::UpToDate;
    untouched.message = "cleared";

    InstallThread& thread = InstallThread::instance();
    // A null job is refused, and only the three real jobs come back, in the order they were
    // pushed.
    EXPECT_FALSE(thread.Push(nullptr));
    ASSERT_TRUE(thread.Push(&job));
    ASSERT_TRUE(thread.Push(&uninstall));
    ASSERT_TRUE(thread.Push(&untouched));

    EXPECT_EQ(waitForResults(3), (std::vector<Installer*>{&job, &uninstall, &untouched}));
    EXPECT_EQ(job.status, ProductStatus::InstallComplete);
    EXPECT_EQ(job.message, "");
    // The silent run fails and the interactive retry, with no arguments, succeeds.
    EXPECT_EQ(runs(), (Runs{silentArguments, {}}));
    EXPECT_EQ(uninstall.status, ProductStatus::UninstallComplete);
    EXPECT_EQ(recordedRuns(scratch / "uninstall-runs.txt"), Runs{silentArguments});
    EXPECT_EQ(untouched.status, ProductStatus::UpToDate);
    EXPECT_EQ(untouched.message, "");
}

TEST_F(InstallWorkerTest, FullJobQueueRefusesThe129thJobAndNoResultIsLost)
{
    // The first job holds the worker until the test releases it.
    const auto started = scratch / "started";
    const auto release = scratch / "release";
    job.installerFile = folder / "blocker.sh";
    // The script creates the started file, then waits for the release file, checking every 0.05 s
    // for up to 2400 checks, about 120 s, before it exits 0.
    writeFile(job.installerFile, "#!/bin/sh\n: > '" + started.string() + "'\n"
                                 "i=0\n"
                                 "while [ ! -e '" + release.string() + "' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done\n"
                                 "exit 0\n");
    job.expectedChecksum = ComputeFileMd5(installerPath());
    job.silent = true;

    InstallThread& thread = InstallThread::instance();
    ASSERT_TRUE(thread.Push(&job));
    // Waiting until the worker has started the blocker means it already holds the first job, so
    // the next 128 pushes all stay in the queue.
    for (int i = 0; i < 2400 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(started));

    std::vector<std::unique_ptr<Installer>> waiting;
    // 128 more jobs fill the queue while the worker is busy, so the next push must fail and log
    // the installer path.
    for (int i = 0; i < 128; ++i)
    {
        waiting.push_back(std::make_unique<Installer>());
        waiting.back()->status = ProductStatus::UpToDate;
        ASSERT_TRUE(thread.Push(waiting.back().get())) << i;
    }
    Installer refused;
    refused.installerFile = folder / "refused.exe";
    {
        testkit::CapturedLog log;
        EXPECT_FALSE(thread.Push(&refused));
        EXPECT_TRUE(log.contains("Installer command for " + refused.installerFile.string()
                                 + " failed to be pushed in the queue."))
            << log.text();
    }

    // Releasing the blocker lets the worker drain the queue; all 129 jobs must come back in push
    // order.
    writeFile(release, "");
    const auto results = waitForResults(129);
    ASSERT_EQ(results.size(), 129u); // more than the result ring holds: the worker waits instead of dropping
    EXPECT_EQ(results.front(), &job);
    for (std::size_t i = 0; i < waiting.size(); ++i)
        EXPECT_EQ(results[i + 1], waiting[i].get());
    EXPECT_EQ(job.status, ProductStatus::InstallComplete);
}

TEST_F(InstallWorkerTest, IdleWorkerStopsWhenDestroyed)
{
    InstallThread::instance();
    // The pause lets the worker reach its idle wait before the instance is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    InstallThread::destroyInstance(); // returns without waiting out the idle sleep
    EXPECT_FALSE(InstallThread::exists());
}
