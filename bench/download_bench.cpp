// Download and hashing throughput against the reference tools, in one run:
//   BackgroundDownloader vs curl over HTTP and HTTPS from the local test server,
//   ComputeFileMd5 vs `openssl md5`.
// Prints MB/s, CPU seconds and peak RSS of each, and the ratio to the reference.
//
//   download_bench [--size-mib N] [--dir FOLDER] [--rounds N] [--only http|https|md5]
//
// The folder (default: the system's temporary folder) must be on disk; the test file
// and the downloads are deleted at the end.

#include "BackgroundDownloader.h"
#include "FileHelpers.h"
#include "common/TestServer.h"
#include "support/SSLContextInitializer.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Norvale::UpdateManager;
using Norvale::Testing::TestServer;
using Norvale::Testing::TestServerOptions;

namespace
{
// One measurement: wall-clock seconds, CPU seconds, peak resident memory in KiB, and whether the
// work succeeded.
struct Figures
{
    double seconds = 0;
    double cpuSeconds = 0;
    long peakRssKiB = 0;
    bool ok = false;
};

// Adds user and system time. Whole seconds and microseconds are summed separately: 1 s 600000 µs
// plus 0 s 500000 µs gives 1 + 1.1 = 2.1.
double CpuSeconds(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF counts every thread of this process, so the downloader's worker threads are
// included.
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// Resets the kernel's record of this process's peak RSS, so that the next reading
// covers only what follows.
void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Strips the "VmHWM:" prefix (6 characters); strtol skips the spaces and stops at " kB". It
// returns 0 if the line is missing.
long PeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Runs a program and waits for it; its own CPU time and peak RSS come from wait4.
Figures RunChild(const std::vector<std::string>& arguments)
{
    // The pointers come from the strings in arguments, which live until after the exec or the
    // wait.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
    {
        execvp(argv[0], argv.data());
        // If the exec fails, the child leaves at once with 127. It never returns into main's
        // cleanup, and the parent sees ok as false.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the child's usage alone. On Linux, ru_maxrss is in KiB, the same unit as
    // PeakRssKiB.
    wait4(pid, &status, 0, &usage);
    Figures figures;
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.cpuSeconds = CpuSeconds(usage);
    figures.peakRssKiB = usage.ru_maxrss;
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return figures;
}

template <typename Work>
Figures Measure(Work work)
{
    // The peak is reset to the current RSS, not to zero, so memory this process already holds
    // counts toward the figure.
    ResetPeakRss();
    const double cpu = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    Figures figures;
    figures.ok = work();
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.cpuSeconds = ProcessCpuSeconds() - cpu;
    figures.peakRssKiB = PeakRssKiB();
    return figures;
}

void MakeTestFile(const std::string& path, std::uint64_t bytes)
{
    // The fixed seed gives the same pseudo-random content on every run.
    std::mt19937_64 generator(42);
    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t written = 0; written < bytes;)
    {
        for (auto& word : block)
            word = generator();
        // The last piece may be short. For 1.5 MiB, the loop writes 1 MiB and then 0.5 MiB.
        const auto piece = std::min<std::uint64_t>(bytes - written, block.size() * sizeof(block[0]));
        file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
        written += piece;
    }
}

bool DownloadWithDownloader(const std::string& url, const std::string& destination, std::int64_t size)
{
    BackgroundDownloader downloader;
    DownloadItem item;
    item.url = url;
    item.destination = destination;
    item.expectedSize = size;
    downloader.DownloadOne(item, true);
    // Polls every 10 ms until the status leaves Idle and Downloading. Only Done counts as success.
    while (downloader.status == DownloadStatus::Idle || downloader.status == DownloadStatus::Downloading)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    downloader.StopAndWait();
    return downloader.status == DownloadStatus::Done;
}

void Print(const std::string& name, const Figures& figures, double megabytes, const Figures* reference)
{
    // MB here is 10^6 bytes. The ratio is this rate over the reference's rate: 1073.7 MB in 2 s
    // against 4 s for curl gives 2.00.
    const double rate = megabytes / figures.seconds;
    std::printf("%-34s %9.1f MB/s %8.2f s CPU %9.1f MiB peak RSS", name.c_str(), rate, figures.cpuSeconds,
                static_cast<double>(figures.peakRssKiB) / 1024.0);
    if (reference)
        std::printf("   ratio %.2f", rate / (megabytes / reference->seconds));
    std::printf("%s\n", figures.ok ? "" : "   FAILED");
    std::fflush(stdout);
}

// The best of the rounds (least disturbed by the machine's other work).
template <typename Work>
Figures Best(int rounds, Work work)
{
    Figures best;
    for (int round = 0; round < rounds; ++round)
    {
        const Figures figures = work();
        // Round 0 is always taken, so best never keeps its zero seconds. Only wall time decides;
        // the CPU and RSS figures come from the same round.
        if (round == 0 || figures.seconds < best.seconds)
            best = figures;
    }
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    std::uint64_t sizeMiB = 1024;
    std::string folder = boost::filesystem::temp_directory_path().string();
    int rounds = 2;
    std::string only; // profiling aid: one measurement of ours, no reference
    // Options are read in pairs. An unknown option is skipped along with the word after it, and a
    // final option with no value is ignored.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--size-mib")
            sizeMiB = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--dir")
            folder = argv[i + 1];
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--only")
            only = argv[i + 1];
    }

    // Each % becomes a random hex digit, so separate runs get separate folders.
    const auto work = boost::filesystem::path(folder) / boost::filesystem::unique_path("download-bench-%%%%-%%%%");
    const auto served = work / "served";
    boost::filesystem::create_directories(served);
    const std::string source = (served / "big.bin").string();
    const std::string target = (work / "big.bin").string();
    // Converts MiB to bytes. The default 1024 gives 1073741824 bytes, or 1073.74 MB.
    const std::uint64_t bytes = sizeMiB << 20;
    const double megabytes = static_cast<double>(bytes) / 1e6;

    int exitCode = 0;
    try
    {
        std::printf("Making a %llu MiB test file in %s ...\n", static_cast<unsigned long long>(sizeMiB),
                    work.string().c_str());
        MakeTestFile(source, bytes);
        // The source's MD5 is computed once; every download and hashing run is checked against it.
        const std::string expectedMd5 = ComputeFileMd5(source);

        TestServer::TrustTestCa();
        Poco::Norvale::SSLContextInitializer tls;
        TestServer server(served.string(), TestServerOptions{.tls = true});
        std::printf("%u rounds each, best shown; MB = 10^6 bytes\n\n", static_cast<unsigned>(rounds));

        if (!only.empty())
        {
            Figures figures;
            if (only == "md5")
                figures = Measure([&] { return ComputeFileMd5(source) == expectedMd5; });
            else
                figures = Measure([&] {
                    // Any --only value other than "md5" or "https" downloads over plain HTTP.
                    return DownloadWithDownloader(only == "https" ? server.TlsUrl("/big.bin") : server.Url("/big.bin"),
                                                  target, static_cast<std::int64_t>(bytes));
                });
            Print("ours, " + only, figures, megabytes, nullptr);
        }
        for (const bool secure : {false, true})
        {
            // With --only set, the comparison loop never runs.
            if (!only.empty())
                break;
            const std::string url = secure ? server.TlsUrl("/big.bin") : server.Url("/big.bin");
            const std::string scheme = secure ? "HTTPS" : "HTTP";
            const auto curl = Best(rounds, [&] {
                // The target is removed before each round, so no round finds an earlier round's
                // file.
                boost::filesystem::remove(target);
                return RunChild({"curl", "-s", "-f", "--cacert", TestServer::TestCaFile(), "-o", target, url});
            });
            // Hashing happens outside the timed work and checks only the last round's file.
            const bool curlIdentical = curl.ok && ComputeFileMd5(target) == expectedMd5;
            const auto ours = Best(rounds, [&] {
                boost::filesystem::remove(target);
                return Measure([&] { return DownloadWithDownloader(url, target, static_cast<std::int64_t>(bytes)); });
            });
            const bool oursIdentical = ours.ok && ComputeFileMd5(target) == expectedMd5;
            Print("curl, " + scheme, curl, megabytes, nullptr);
            Print("BackgroundDownloader, " + scheme, ours, megabytes, &curl);
            // A failed or differing download sets exit code 1, but the other scheme is still
            // measured.
            if (!curlIdentical || !oursIdentical)
            {
                std::printf("  downloaded file differs from the source\n");
                exitCode = 1;
            }
        }
        boost::filesystem::remove(target);

        // The throw lands in the catch below, so an --only run ends by printing "benchmark failed:
        // --only: done" and returning 1.
        if (!only.empty())
            throw std::runtime_error("--only: done");
        std::printf("\n");
        // The path is passed as $0, so it needs no quoting. exec replaces the shell, so the
        // figures are openssl's own.
        const auto openssl = Best(rounds, [&] { return RunChild({"sh", "-c", "exec openssl md5 \"$0\" >/dev/null", source}); });
        std::string computed;
        const auto ours = Best(rounds, [&] {
            return Measure([&] {
                computed = ComputeFileMd5(source);
                return computed == expectedMd5;
            });
        });
        Print("openssl md5", openssl, megabytes, nullptr);
        Print("ComputeFileMd5", ours, megabytes, &openssl);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        exitCode = 1;
    }
    // The error-code overload keeps a failed cleanup from throwing. The work folder is removed on
    // success and on failure alike.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(work, ignored);
    return exitCode;
}
