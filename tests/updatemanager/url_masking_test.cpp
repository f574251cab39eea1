#include "UrlMasking.h"

#include <gtest/gtest.h>

using namespace Norvale::UpdateManager;

TEST(UrlMaskingTest, PasswordOfTheUserInformationIsHidden)
{
    const struct
    {
        const char* url;
        const char* masked;
    } cases[] = {
        {"https://user:secret@host/x", "https://user:***@host/x"},
        {"http://user:p@ss:w@host:8080/x?y=1", "http://user:***@host:8080/x?y=1"},
        {"user:secret@host/file.exe", "user:***@host/file.exe"},
        {"http://user@host/x", "http://user@host/x"},
        {"http://host:8080/x", "http://host:8080/x"},
        {"http://host/x?mail=a:b@c", "http://host/x?mail=a:b@c"},
        {"", ""},
        {"@", "@"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskUrlPassword(c.url), c.masked) << c.url;
}

TEST(UrlMaskingTest, PasswordQuotedInAMessageIsHidden)
{
    EXPECT_EQ(MaskPasswordIn("Syntax error: http://u:secret@h/ (secret)", "http://u:secret@h/"),
              "Syntax error: http://u:***@h/ (***)");
    EXPECT_EQ(MaskPasswordIn("no password here", "http://h/"), "no password here");
}
