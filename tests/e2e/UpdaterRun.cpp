/*
 * Drives the built updater end to end inside a scratch folder. The constructor lays out a served
 * root, a downloads folder and a sample product script that records its arguments; ServeInstaller
 * puts a shell installer and a catalogue into the served root, StartServer serves them, and Start
 * forks the updater with every known folder redirected into the scratch folder and its stdout sent
 * to a file. Running reaps the child without blocking and caches its status, which Wait,
 * WaitForEnd and the window helpers poll. Window lookup, geometry, clicks, pixels and screenshots
 * go through command lines run by shell.
 */
#include "UpdaterRun.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

extern char** environ;

namespace E2e
{
void writeFile(const fs::path& path, const std::string& content, bool executable)
{
    // Parent folders are created first, so fixtures can go at any depth.
    fs::create_directories(path.parent_path());
    testkit::writeFile(path, content);
    if (executable)
        fs::permissions(path, fs::owner_all | fs::group_read | fs::others_read);
}

std::vector<std::string> readLines(const fs::path& path)
{
    std::vector<std::string> lines;
    // A missing file reads as empty and gives no lines.
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::optional<std::string> shell(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string output;
    char buffer[4096];
    // Reads until fread returns 0, at end of output or on an error.
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A nonzero exit or a signal gives nullopt even if some output was read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

namespace
{
std::string singleQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
} // namespace

UpdaterRun::UpdaterRun()
{
    fs::create_directories(ServedRoot());
    fs::create_directories(Downloads());
    // The sample product records the arguments it was started with, one a line.
    writeFile(ProductScript(),
              "#!/bin/sh\n"
              "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > " +
                  singleQuoted(ProductArguments().string()) + "\n",
              true);
}

UpdaterRun::~UpdaterRun()
{
    // Only a child that is still running is killed; Running also reaps one that has already ended.
    if (child > 0 && Running())
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    // Stops the server at this point, before the object's other members are destroyed.
    server.reset();
}

void UpdaterRun::ServeInstaller(int exitCode, const std::string& extraCatalogueMembers)
{
    writeFile(ServedRoot() / "sample" / "setup.sh",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$*\" >> " + singleQuoted(InstallerRuns().string()) + "\n"
              "exit " + std::to_string(exitCode) + "\n" +
                  // Some body, so that a slowed-down transfer takes a while.
                  std::string(65536, '#') + "\n");
    // extraCatalogueMembers is spliced in just before the product object's closing brace, so when
    // it is not empty it must start with a comma to keep the JSON valid.
    writeFile(ServedRoot() / "resources.json",
              "{\"products\": [{\"product_sku\": \"sample\", \"version\": \"2.0\", \"file\": \"sample/setup.sh\", "
                 "\"resources_site_link\": \"https://www.norvale.example/sample\"" +
                  extraCatalogueMembers + "}]}\n");
}

void UpdaterRun::StartServer()
{
    // Serves ServedRoot, where ServeInstaller put resources.json and sample/setup.sh.
    server = std::make_unique<Norvale::Testing::TestServer>(ServedRoot().string());
}

void UpdaterRun::Start(const std::vector<std::string>& arguments)
{
    // Every known folder inside the scratch folder: the run never touches a real one.
    std::map<std::string, std::string> overrides = {
        {"HOME", folder.string()},
        {"XDG_CONFIG_HOME", (folder / ".config").string()},
        {"UPDATER_DOWNLOADS_DIR", Downloads().string()},
        {"UPDATER_PROFILE_DIR", folder.string()},
        {"UPDATER_PROGRAMDATA_DIR", (folder / "ProgramData").string()},
        {"UPDATER_PROGRAMFILES_X86_DIR", (folder / "ProgramFilesX86").string()},
        {"UPDATER_PROGRAMFILES_X64_DIR", (folder / "ProgramFilesX64").string()},
    };
    std::vector<std::string> environment;
    // Copies the inherited environment without the overridden names and then appends the
    // overrides, so each name appears once.
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        // For an entry without '=', substr reaches to the end, so the whole entry is taken as the
        // name.
        if (overrides.count(text.substr(0, text.find('='))) == 0)
            environment.push_back(text);
    }
    for (const auto& [name, value] : overrides)
        environment.push_back(name + "=" + value);

    std::vector<std::string> all = {UPDATER_PROGRAM_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const std::string outputPath = (folder / "updater-output.txt").string();

    // If fork fails, child is -1 and Running reports false from then on.
    child = ::fork();
    if (child == 0)
    {
        // The output file is opened in the child; if that fails, the child keeps the inherited
        // stdout.
        const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (output >= 0)
            ::dup2(output, STDOUT_FILENO);
        // argv and envp are built after the fork and point into all and environment, which live
        // until execve.
        std::vector<char*> argv;
        for (auto& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

bool UpdaterRun::Running()
{
    // Once exitStatus is set the child has already been reaped and must not be waited on again.
    if (child <= 0 || exitStatus >= 0)
        return false;
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
    {
        // A child killed by a signal maps to 128 plus the signal number, as in a shell: SIGKILL
        // (9) gives 137.
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

std::optional<int> UpdaterRun::Wait(int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (Running())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            // 999 marks a timeout, apart from any exit code or 128-plus-signal value, and stops
            // later Running calls from waiting on the reaped child.
            exitStatus = 999;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exitStatus;
}

std::string UpdaterRun::Output() const
{
    return readFile(folder / "updater-output.txt");
}

std::optional<std::string> UpdaterRun::FindWindow(int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // Gives up as soon as the updater exits, without waiting out the timeout.
    while (std::chrono::steady_clock::now() < deadline && Running())
    {
        // The window title must be exactly "Auto Update"; the first window id printed is used.
        if (auto found = shell("xdotool search --onlyvisible --name '^Auto Update$' 2>/dev/null"))
        {
            std::istringstream lines(*found);
            std::string window;
            if (std::getline(lines, window) && !window.empty())
                return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::optional<WindowGeometry> UpdaterRun::Geometry(const std::string& window)
{
    // --shell prints NAME=value lines; any field that does not appear keeps its default.
    const auto text = shell("xdotool getwindowgeometry --shell " + window);
    if (!text)
        return std::nullopt;
    WindowGeometry geometry;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
    {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = line.substr(0, equals);
        // atoi gives 0 for a value that is not a number.
        const int value = std::atoi(line.c_str() + equals + 1);
        if (name == "X")
            geometry.x = value;
        else if (name == "Y")
            geometry.y = value;
        else if (name == "WIDTH")
            geometry.width = value;
        else if (name == "HEIGHT")
            geometry.height = value;
    }
    return geometry;
}

std::string UpdaterRun::Screenshot(const std::string& name)
{
    const fs::path snapshots = fs::path(UPDATER_TEST_BINARY_DIR) / "ui-snapshots";
    fs::create_directories(snapshots);
    const fs::path file = snapshots / (name + ".png");
    // Captures the whole screen rather than one window; a failed capture is ignored and the path
    // is still returned.
    shell("import -window root " + singleQuoted(file.string()) + " 2>/dev/null");
    return file.string();
}

bool UpdaterRun::Click(const std::string& window, int x, int y)
{
    // Two commands: the click may close the window, which a chained command would query afterwards.
    return shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y))
               .has_value() &&
           shell("sleep 0.2 && xdotool click 1").has_value();
}
// Colour of one window pixel as "#RRGGBB", read from the text output of a 1x1 crop; empty if the
// command fails.
std::string UpdaterRun::PixelAt(const std::string& window, int x, int y)
{
    const auto text = shell("import -window " + window + " -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                            " -depth 8 txt:- 2>/dev/null");
    if (!text)
        return {};
    // With -depth 8 each channel is two hex digits, so the last '#' plus 7 characters is the
    // colour, e.g. "#FF0000".
    const auto hash = text->rfind('#');
    if (hash == std::string::npos || hash + 7 > text->size())
        return {};
    return text->substr(hash, 7);
}

bool UpdaterRun::WaitForPixel(const std::string& window, int x, int y, const std::string& colour, int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // colour must use the same "#RRGGBB" form and the same letter case, since the comparison is
    // exact.
    while (PixelAt(window, x, y) != colour)
    {
        // Also gives up once the updater has exited.
        if (std::chrono::steady_clock::now() > deadline || !Running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool UpdaterRun::WaitForEnd(int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // Unlike Wait, this leaves the child running when the time runs out.
    while (Running())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
} // namespace E2e
