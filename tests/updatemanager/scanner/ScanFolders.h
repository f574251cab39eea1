/*
 * Test fixture that gives each test its own folder tree and points the scanner's folder and
 * registry environment variables at it, then removes the tree afterwards. Its helpers write text
 * files, version-stamped Windows programs and registry files into that tree.
 */
#pragma once
// A temporary machine for the scanner tests: program folders, shared data and
// profile folders and a registry folder, all below one temporary folder that
// the known-folder and registry variables point at.

#include "common/PeFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace scantest
{
namespace fs = std::filesystem;

class ScanFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name make the folder unique, so parallel runs and separate tests
        // never share files.
        root = fs::temp_directory_path() / ("scanner-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run with the same name before the folders are made
        // again.
        fs::remove_all(root);
        // These folders back the environment variables set below; WINEPREFIX is removed so its
        // value in the caller's environment cannot affect the run.
        for (const char* folder : {"pf86", "pf64", "data", "user", "reg"})
            fs::create_directories(root / folder);
        ::setenv("UPDATER_PROGRAMFILES_X86_DIR", pf86().c_str(), 1);
        ::setenv("UPDATER_PROGRAMFILES_X64_DIR", pf64().c_str(), 1);
        ::setenv("UPDATER_PROGRAMDATA_DIR", data().c_str(), 1);
        ::setenv("UPDATER_PROFILE_DIR", user().c_str(), 1);
        ::setenv("UPDATER_REGISTRY_DIR", (root / "reg").c_str(), 1);
        ::unsetenv("WINEPREFIX");
    }

    // Only the registry variable is unset; the others are overwritten by the next SetUp.
    void TearDown() override
    {
        ::unsetenv("UPDATER_REGISTRY_DIR");
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Valid only after SetUp has set root.
    std::string pf86() const { return (root / "pf86").string(); }
    std::string pf64() const { return (root / "pf64").string(); }
    std::string data() const { return (root / "data").string(); }
    std::string user() const { return (root / "user").string(); }

    static void writeText(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        // Binary mode writes the text byte for byte, and trunc replaces any earlier file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // A Windows program whose version resource holds the given file version.
    static void writeProgram(const fs::path& path, std::array<std::uint16_t, 4> version)
    {
        fs::create_directories(path.parent_path());
        TestKit::PeFixtureOptions options;
        options.fileVersion = version;
        TestKit::writeBinaryFile(path.string(), TestKit::buildPeFile(options));
    }

    // Files land in the folder that UPDATER_REGISTRY_DIR points at, where registry rules are
    // looked up.
    void writeRegistry(const std::string& name, const std::string& text) const
    {
        writeText(root / "reg" / name, text);
    }

    fs::path root;
};
} // namespace scantest
