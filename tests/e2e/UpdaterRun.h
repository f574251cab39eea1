#pragma once
// One run of the built updater program for the whole-run tests: a scratch folder
// with the served releases, the sample product and the known folders, the local
// resources server, the child process with its standard output, and the X tools
// (xdotool, import) that find, photograph and click its window.

#include "common/ScratchFolder.h"
#include "common/TestServer.h"

#include <boost/filesystem.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace E2e
{
namespace fs = boost::filesystem;

using testkit::readFile;
// Makes the folders on the way; executable: the owner may run it.
void writeFile(const fs::path& path, const std::string& content, bool executable = false);
std::vector<std::string> readLines(const fs::path& path);

// Runs a shell command line; its standard output, or nothing when it failed.
std::optional<std::string> shell(const std::string& command);

struct WindowGeometry
{
    int x = 0, y = 0, width = 0, height = 0;
};

class UpdaterRun
{
public:
    UpdaterRun();
    ~UpdaterRun();

    const fs::path& Folder() const { return folder; }
    fs::path ServedRoot() const { return folder / "served"; }
    fs::path Downloads() const { return folder / "Downloads"; }
    fs::path ProductArguments() const { return folder / "product-arguments.txt"; }
    fs::path InstallerRuns() const { return folder / "installer-runs.txt"; }
    fs::path ProductScript() const { return folder / "Sample Product" / "product.sh"; }

    // The installer served for "sample": records each run's arguments, then exits with exitCode.
    void ServeInstaller(int exitCode, const std::string& extraCatalogueMembers = "");
    void StartServer();
    const Norvale::Testing::TestServer& Server() const { return *server; }

    // Starts the updater; the arguments follow the program path.
    void Start(const std::vector<std::string>& arguments);
    // Waits for the end of the updater (or of the product that replaced it); the exit code,
    // or nothing after the timeout (the child is then killed).
    std::optional<int> Wait(int timeoutSeconds = 60);
    bool Running();
    std::string Output() const;

    // The visible "Auto Update" window, waiting up to timeoutSeconds for it.
    std::optional<std::string> FindWindow(int timeoutSeconds = 20);
    std::optional<WindowGeometry> Geometry(const std::string& window);
    // Photographs the whole screen into <build>/ui-snapshots/<name>.png; returns the path.
    std::string Screenshot(const std::string& name); // path of the PNG in the build tree
    bool Click(const std::string& window, int x, int y);
    // The colour of one pixel of the window as "#RRGGBB" (empty when it cannot be read).
    std::string PixelAt(const std::string& window, int x, int y);
    // Waits until that pixel has the colour: the window has drawn what a click will hit.
    bool WaitForPixel(const std::string& window, int x, int y, const std::string& colour, int timeoutSeconds = 30);
    // Waits for the end of the run without killing it; false when it still runs.
    bool WaitForEnd(int timeoutSeconds);

private:
    testkit::ScratchFolder scratch{"updater-e2e"};
    fs::path folder = scratch.path();
    std::unique_ptr<Norvale::Testing::TestServer> server;
    pid_t child = -1;
    int exitStatus = -1;
};
} // namespace E2e
