// The read-only registry built from registry export files.

#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Norvale::Platform;
namespace fs = std::filesystem;

namespace
{
// Each test gets its own folder under the temp directory, named by process id and test name. Its
// "reg" subfolder is the registry folder given through UPDATER_REGISTRY_DIR, and its "prefix"
// subfolder serves as WINEPREFIX only in tests that set that variable. WINEPREFIX is cleared so
// the host's own prefix cannot add data.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() /
               ("registry-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same process id and test name, so every
        // test starts with empty folders.
        fs::remove_all(root);
        fs::create_directories(root / "reg");
        fs::create_directories(root / "prefix");
        ::setenv("UPDATER_REGISTRY_DIR", (root / "reg").c_str(), 1);
        ::unsetenv("WINEPREFIX");
    }
    void TearDown() override
    {
        ::unsetenv("UPDATER_REGISTRY_DIR");
        ::unsetenv("WINEPREFIX");
        fs::remove_all(root);
    }

    void write(const fs::path& path, const std::string& bytes)
    {
        // Binary mode writes the bytes exactly as given, which the UTF-16 files need; trunc makes
        // a rewrite replace the old content, which SeesChangedFiles relies on.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    void writeReg(const std::string& name, const std::string& text) { write(root / "reg" / name, text); }

    // The value, or the query result's name when it is not Ok.
    static std::string read(RegistryRoot rootKey, const std::string& subKey, const std::string& value,
                            std::size_t buffer = 4096)
    {
        // Opens through the 64-bit view and turns each query result into a marker string, so one
        // EXPECT_EQ can check both values and failures. The default buffer is 4096 bytes.
        const auto key = RegistryKey::open(rootKey, subKey, RegistryView::Registry64);
        if (!key)
            return "<no key>";
        // A marker that stays visible if an Ok result ever left out unwritten.
        std::string out = "<unchanged>";
        switch (key->queryString(value, buffer, out))
        {
        case RegistryQueryResult::Ok: return out;
        case RegistryQueryResult::NotFound: return "<not found>";
        case RegistryQueryResult::WrongType: return "<wrong type>";
        case RegistryQueryResult::MoreData: return "<more data>";
        }
        // Reached only for a result value outside the four cases above.
        return "<?>";
    }

    // Builds a UTF-16LE byte string with its byte order mark; this is valid only for ASCII input,
    // so "A" becomes FF FE 41 00.
    static std::string utf16le(const std::string& ascii)
    {
        std::string bytes = "\xFF\xFE";
        for (char c : ascii)
        {
            bytes += c;
            bytes += '\0';
        }
        return bytes;
    }

    fs::path root;
};

// One editor-format file that covers escaped quotes and backslashes, the default value @, a dword,
// hex(2), a hex value continued over three lines with trailing backslashes, a string after that
// continuation, hex(1) bytes, and a second key under the current user.
const char* const regEditFile = R"(Windows Registry Editor Version 5.00

; a comment line
[HKEY_LOCAL_MACHINE\SOFTWARE\Norvale\Synth]
"InstallDir"="C:\\Program Files\\Norvale \"Synth\""
@="default text"
"Count"=dword:00000003
"Expand"=hex(2):25,00,41,00,25,00,00,00
"Binary"=hex:01,02,03,\
  04,05,\
  06
"AfterHex"="still read"
"AsBytes"=hex(1):41,00,42,00,00,00

[HKEY_CURRENT_USER\Software\Norvale]
"Profile"="user value"
)";
} // namespace

TEST_F(RegistryTest, ReadsStringValuesOfTheEditorFormat)
{
    writeReg("a.reg", regEditFile);
    struct Case
    {
        RegistryRoot root;
        const char* subKey;
        const char* value;
        const char* expected;
    };
    // These cases show that key paths and value names match without regard to case and that the
    // empty name reads @. Non-string types give WrongType, while hex(1) reads as a string. A
    // parent with only subkeys opens but holds no values, forward slashes do not separate keys,
    // and the two roots stay apart.
    const Case cases[] = {
        {RegistryRoot::LocalMachine, "SOFTWARE\\Norvale\\Synth", "InstallDir", "C:\\Program Files\\Norvale \"Synth\""},
        {RegistryRoot::LocalMachine, "software\\NORVALE\\synth", "installdir", "C:\\Program Files\\Norvale \"Synth\""},
        {RegistryRoot::LocalMachine, "SOFTWARE\\Norvale\\Synth", "", "default text"},
        {RegistryRoot::LocalMachine, "SOFTWARE\\Norvale\\Synth", "Count", "<wrong type>"},
        {RegistryRoot::LocalMachine, "SOFTWARE\\Norvale\\Synth", "Expand", "<wrong type>"},
        {RegistryRoot::LocalMachine, "SOFTWARE\\Norvale\\Synth", "Binary", "<wrong type>"},
        {RegistryRoot::LocalMachine, "SOFTWARE\\Norvale\\Synth", "AfterHex", "still read"},
        {RegistryRoot::LocalMachine, "SOFTWARE\\Norvale\\Synth", "AsBytes", "AB"},
        {RegistryRoot::LocalMachine, "SOFTWARE\\Norvale\\Synth", "Missing", "<not found>"},
        {RegistryRoot::LocalMachine, "SOFTWARE\\Norvale", "InstallDir", "<not found>"}, // parent exists, no values
        {RegistryRoot::LocalMachine, "SOFTWARE\\Norvale\\Other", "InstallDir", "<no key>"},
        {RegistryRoot::LocalMachine, "SOFTWARE/Norvale/Synth", "InstallDir", "<no key>"},
        {RegistryRoot::CurrentUser, "Software\\Norvale", "Profile", "user value"},
        {RegistryRoot::CurrentUser, "SOFTWARE\\Norvale\\Synth", "InstallDir", "<no key>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.root, c.subKey, c.value), c.expected) << c.subKey << " / " << c.value;
}

// The default view and the 64-bit view read the same files, so both give the same string.
TEST_F(RegistryTest, BothViewsReadTheSameData)
{
    writeReg("a.reg", regEditFile);
    std::string viewDefault, view64;
    RegistryKey::open(RegistryRoot::CurrentUser, "Software\\Norvale", RegistryView::Default)
        ->queryString("Profile", 4096, viewDefault);
    RegistryKey::open(RegistryRoot::CurrentUser, "Software\\Norvale", RegistryView::Registry64)
        ->queryString("Profile", 4096, view64);
    EXPECT_EQ(viewDefault, "user value");
    EXPECT_EQ(view64, viewDefault);
}

TEST_F(RegistryTest, ValueMustFitTheBufferWithItsTerminator)
{
    // 2047 UTF-16 units and the terminator make exactly 4096 bytes.
    const std::string fits(2047, 'a');
    // The buffer counts UTF-16 bytes including the terminator. 2047 * 2 + 2 = 4096 fits exactly,
    // while 2048 * 2 + 2 = 4098 gives MoreData.
    const std::string tooLong(2048, 'b');
    // The short "REGEDIT4" header is accepted as well as the long editor header.
    writeReg("size.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Big]\n\"Fits\"=\"" + fits + "\"\n\"TooLong\"=\"" +
                             tooLong + "\"\n");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\Big", "Fits"), fits);
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\Big", "TooLong"), "<more data>");
    // Non-ASCII text counts in UTF-16 units: 3 characters + terminator = 8 bytes.
    writeReg("size.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Big]\n\"Umlaut\"=\"\xC3\xA4\xC3\xB6\xC3\xBC\"\n");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\Big", "Umlaut", 8), "\xC3\xA4\xC3\xB6\xC3\xBC");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\Big", "Umlaut", 7), "<more data>");
}

TEST_F(RegistryTest, ReadsUtf16FilesWithByteOrderMark)
{
    // CRLF line ends are used here, as in files the Windows editor writes.
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wide]\r\n"
                       "\"Path\"=\"C:\\\\Wide\"\r\n";
    std::string bytes = utf16le(text);
    // A character outside ASCII (U+00E9) in the value name.
    bytes += utf16le("\"Caf").substr(2) + std::string("\xE9\0", 2) + utf16le("\"=\"x\"\r\n").substr(2);
    writeReg("wide.reg", bytes);
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\Wide", "Path"), "C:\\Wide");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\Wide", "Caf\xC3\xA9"), "x");
}

TEST_F(RegistryTest, ReadsWineRegistryFilesOfThePrefix)
{
    // Wine's format writes keys with doubled backslashes and adds a timestamp after the closing
    // bracket plus #arch and #time lines. Of its string escapes, \x.., \" and \t are decoded,
    // str(2) counts as a non-string type, and \0 ends the string at that point.
    write(root / "prefix" / "system.reg", R"(WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Software\\Norvale\\Synth] 1700000000
#time=1d9f0c0e3a4b5c6
"InstallDir"="C:\\Program Files\\Synth"
"Name"="Caf\xe9 \"Bar\"\tTab"
"Expand"=str(2):"%ProgramFiles%\\Synth"
"Nul"="before\0after"
)");
    // Keys in user.reg belong under the current user only, which the check at the end of this test
    // uses.
    write(root / "prefix" / "user.reg", R"(WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

[Software\\Norvale] 1700000000
"Profile"="wine user"
)");
    ::setenv("WINEPREFIX", (root / "prefix").c_str(), 1);
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\Norvale\\Synth", "InstallDir"), "C:\\Program Files\\Synth");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\Norvale\\Synth", "Name"), "Caf\xC3\xA9 \"Bar\"\tTab");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\Norvale\\Synth", "Expand"), "<wrong type>");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\Norvale\\Synth", "Nul"), "before");
    EXPECT_EQ(read(RegistryRoot::CurrentUser, "Software\\Norvale", "Profile"), "wine user");
    EXPECT_EQ(read(RegistryRoot::CurrentUser, "Software\\Norvale\\Synth", "InstallDir"), "<no key>");
}

TEST_F(RegistryTest, WineFileInTheFolderTakesItsRootFromItsHeaderOrName)
{
    // Two Wine files in the registry folder get their root in different ways: machine.reg from its
    // "relative to \\Machine" header and user.reg from its file name. other.reg has neither, so
    // its key appears under no root.
    writeReg("machine.reg", "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
                            "[Software\\\\A] 1\n\"V\"=\"machine\"\n");
    writeReg("user.reg", "WINE REGISTRY Version 2\n\n[Software\\\\B] 1\n\"V\"=\"user\"\n");
    writeReg("other.reg", "WINE REGISTRY Version 2\n\n[Software\\\\C] 1\n\"V\"=\"nowhere\"\n");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\A", "V"), "machine");
    EXPECT_EQ(read(RegistryRoot::CurrentUser, "Software\\B", "V"), "user");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\C", "V"), "<no key>");
    EXPECT_EQ(read(RegistryRoot::CurrentUser, "Software\\C", "V"), "<no key>");
}

TEST_F(RegistryTest, LaterFilesReplaceAndDeleteEarlierData)
{
    writeReg("1.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\K]\n\"A\"=\"one\"\n\"B\"=\"one\"\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Gone\\Sub]\n\"A\"=\"one\"\n");
    // 2.reg, applied after 1.reg, replaces A. "=-" deletes the value B, and "[-...]" deletes the
    // key Gone together with its subkey Sub.
    writeReg("2.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\K]\n\"A\"=\"two\"\n\"B\"=-\n"
                      "[-HKEY_LOCAL_MACHINE\\Software\\Gone]\n");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\K", "A"), "two");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\K", "B"), "<not found>");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\Gone\\Sub", "A"), "<no key>");
}

TEST_F(RegistryTest, ClassesRootFallsBackToTheClassesKeys)
{
    // A ClassesRoot lookup finds keys written under Software\Classes of the local machine and of
    // the current user, as well as keys written directly under HKEY_CLASSES_ROOT.
    writeReg("c.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Classes\\.syn]\n@=\"machine\"\n"
                      "[HKEY_CURRENT_USER\\Software\\Classes\\.usr]\n@=\"user\"\n"
                      "[HKEY_CLASSES_ROOT\\.direct]\n@=\"direct\"\n");
    EXPECT_EQ(read(RegistryRoot::ClassesRoot, ".syn", ""), "machine");
    EXPECT_EQ(read(RegistryRoot::ClassesRoot, ".usr", ""), "user");
    EXPECT_EQ(read(RegistryRoot::ClassesRoot, ".direct", ""), "direct");
}

TEST_F(RegistryTest, SeesChangedFiles)
{
    // Each open sees the folder's current files: the new content is read after a rewrite, and the
    // key is gone once the file is removed.
    writeReg("a.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\K]\n\"A\"=\"first\"\n");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\K", "A"), "first");
    writeReg("a.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\K]\n\"A\"=\"second value\"\n");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\K", "A"), "second value");
    fs::remove(root / "reg" / "a.reg");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\K", "A"), "<no key>");
}

TEST_F(RegistryTest, IgnoresUnknownAndDamagedInput)
{
    // A .reg file without a header line is ignored, as is any file whose name does not end in
    // .reg.
    writeReg("noheader.reg", "[HKEY_LOCAL_MACHINE\\Software\\K]\n\"A\"=\"x\"\n");
    writeReg("notes.txt", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"A\"=\"x\"\n");
    // The damaged file has an unclosed key line, an unknown root, a name with no closing quote, a
    // bad hex value continued with a backslash, and stray UTF-16 bytes at its end.
    writeReg("damaged.reg", std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\D\n\"A\"=\"x\n"
                                        "[HKEY_NOWHERE\\X]\n\"A\"=\"x\"\n[HKEY_LOCAL_MACHINE\\Software\\E]\n"
                                        "\"Unterminated=\"x\"\n\"H\"=hex(1):zz,\\\n\"Ok\"=\"fine\"\n") +
                                        std::string("\xFF\xFE\x00\x01", 4));
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\K", "A"), "<no key>");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\T", "A"), "<no key>");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\D", "A"), "<no key>");
    // Only the two damaged value lines are checked here; they are skipped and key E still opens.
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\E", "Unterminated"), "<not found>");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\E", "H"), "<not found>");
}

TEST_F(RegistryTest, NoBackingFilesMeansNoKeys)
{
    ::unsetenv("UPDATER_REGISTRY_DIR");
    EXPECT_EQ(read(RegistryRoot::LocalMachine, "Software\\K", "A"), "<no key>");
    // The root itself always opens.
    EXPECT_TRUE(RegistryKey::open(RegistryRoot::LocalMachine, "").has_value());
}
