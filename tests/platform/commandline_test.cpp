#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Norvale::Platform::joinWithBlanks;
using Norvale::Platform::splitWindowsCommandLine;
using Strings = std::vector<std::string>;

namespace
{
struct SplitCase
{
    const char* commandLine;
    Strings expected;
};

void PrintTo(const SplitCase& c, std::ostream* out)
{
    *out << "[" << c.commandLine << "]";
}

class WindowsSplitting : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(WindowsSplitting, FollowsTheCRuntimeRules)
{
    EXPECT_EQ(splitWindowsCommandLine(GetParam().commandLine), GetParam().expected)
        << "command line: [" << GetParam().commandLine << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsSplitting,
    ::testing::Values(
        SplitCase{"", {}},
        SplitCase{"   \t ", {}},
        SplitCase{"a", {"a"}},
        SplitCase{"a b\tc", {"a", "b", "c"}},
        SplitCase{"  a   b  ", {"a", "b"}},
        SplitCase{R"("a b" c)", {"a b", "c"}},
        SplitCase{R"("a b"c d)", {"a bc", "d"}},
        SplitCase{R"(x"a b"y)", {"xa by"}},
        SplitCase{R"("")", {""}},
        SplitCase{R"(a "" b)", {"a", "", "b"}},
        SplitCase{R"("unterminated quote)", {"unterminated quote"}},
        // Backslashes not before a quote are literal.
        SplitCase{R"(C:\dir\file.exe)", {R"(C:\dir\file.exe)"}},
        SplitCase{R"(a\\b)", {R"(a\\b)"}},
        SplitCase{R"(trailing\\)", {R"(trailing\\)"}},
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        SplitCase{R"(a\"b)", {R"(a"b)"}},
        SplitCase{R"(a\\\"b)", {R"(a\"b)"}},
        SplitCase{R"("a\"b c")", {R"(a"b c)"}},
        // 2n backslashes and a quote: n backslashes, the quote toggles.
        SplitCase{R"(a\\"b c")", {R"(a\b c)"}},
        SplitCase{R"("C:\dir\\" next)", {R"(C:\dir\)", "next"}},
        SplitCase{R"("a\\\\" b)", {R"(a\\)", "b"}},
        // A doubled quote inside a quoted part is a literal quote, quoting goes on.
        SplitCase{R"("a""b c")", {R"(a"b c)"}},
        SplitCase{R"("""")", {R"(")"}},
        SplitCase{R"(""a b)", {"a", "b"}},
        SplitCase{R"("/opt/My Product/run" --x "" "last one")",
                  {"/opt/My Product/run", "--x", "", "last one"}}));

TEST(JoinWithBlanks, JoinsWithSingleBlanks)
{
    EXPECT_EQ(joinWithBlanks({}), "");
    EXPECT_EQ(joinWithBlanks({"a"}), "a");
    EXPECT_EQ(joinWithBlanks({"\"a b\"", "", "c"}), "\"a b\"  c");
}

// The relaunch stores arguments wrapped in quotes; joined and split again the
// product must see exactly its original arguments.
TEST(JoinThenSplit, QuotedArgumentsComeBackUnchanged)
{
    const std::vector<Strings> originals = {
        {"/opt/Product/run", "a b", "c"},
        {"/opt/My Product/run"},
        {"run", "--flag", "value with  two blanks", "\ttab"},
        {"run", "C:\\dir\\sub", "x\\y"},
    };
    for (const auto& original : originals)
    {
        Strings quoted;
        for (const auto& argument : original)
            quoted.push_back("\"" + argument + "\"");
        EXPECT_EQ(splitWindowsCommandLine(joinWithBlanks(quoted)), original) << joinWithBlanks(quoted);
    }
}

TEST(JoinThenSplit, UnquotedPlainWordsRoundTrip)
{
    const Strings words = {"run", "--disable-auto-update", "x=1", "C:\\path\\file"};
    EXPECT_EQ(splitWindowsCommandLine(joinWithBlanks(words)), words);
}
} // namespace
