/*
 * Table-driven tests for the string path helpers, which treat both '/' and '\' as separators, even
 * mixed in one path. Each case carries its input, which is streamed on failure so the failing row
 * can be identified.
 */
#include "support/PathUtils.h"

#include <gtest/gtest.h>

using namespace Norvale;

namespace
{
struct PathCase
{
    std::string input;
    std::string expected;
};

TEST(PathUtils, TrimTrailingSeparators)
{
    const PathCase cases[] = {
        {"C:\\data\\/\\", "C:\\data"},
        {"\\\\", ""},
        {"", ""},
        {"/", ""},
        {"/var/lib/", "/var/lib"},
        {"plain", "plain"},
        {"a\\b", "a\\b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimTrailingSeparators(c.input), c.expected) << c.input;
}

TEST(PathUtils, ParentFolder)
{
    const PathCase cases[] = {
        {"a/b/c", "a/b"},
        {"a\\b\\c", "a\\b"},
        {"file", ""},
        {"C:\\x\\", "C:"},
        {"/opt/product/notes.html", "/opt/product"},
        {"/opt/product//", "/opt"},
        {"a//b", "a"},
        {"", ""},
        {"///", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parentFolder(c.input), c.expected) << c.input;
}

TEST(PathUtils, StripExtension)
{
    const PathCase cases[] = {
        {"dir.old\\name", "dir.old\\name"},
        {"dir.old/name", "dir.old/name"},
        {"archive.tar.gz", "archive.tar"},
        {"name", "name"},
        {"app.beta.exe", "app.beta"},
        {"/opt/dir.d/run.sh", "/opt/dir.d/run"},
        {".hidden", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stripExtension(c.input), c.expected) << c.input;
}

TEST(PathUtils, FileNamePartAndDriveLetter)
{
    EXPECT_EQ(fileNamePart("c:\\dir\\app.beta.exe"), "app.beta.exe");
    EXPECT_EQ(fileNamePart("/usr/bin/updater"), "updater");
    EXPECT_EQ(fileNamePart("updater"), "updater");
    // With a trailing separator there is no name part, so the result is empty.
    EXPECT_EQ(fileNamePart("dir/"), "");

    const PathCase drives[] = {
        {"c:\\dir\\app.beta.exe", "C:\\dir\\app.beta.exe"},
        {"d:/x", "D:/x"},
        {"c:", "c:"},
        {"c:x", "c:x"},
        {"/usr/bin/updater", "/usr/bin/updater"},
    };
    for (const auto& c : drives)
        EXPECT_EQ(upperCaseDriveLetter(c.input), c.expected) << c.input;
}
} // namespace
