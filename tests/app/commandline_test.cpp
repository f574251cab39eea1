/*
 * Pins down the updater's command-line rules with a table of argument lists and expected outcomes,
 * plus direct checks of the quoting helper, the usage text and the process-wide entry. Each table
 * row either expects rejection or gives the product SKU, server, affinity and quoted relaunch
 * arguments that parseArguments must return. The last two tests go through parseCommandLine, which
 * reads the arguments stored by setProcessArguments and writes into the shared relaunchArguments
 * list, so that list is reset around its use.
 */
#include "app/CommandLine.h"
#include "app/Relaunch.h"

#include "platform/CommandLine.h"

#include <gtest/gtest.h>

using namespace Norvale::Updater;
using Strings = std::vector<std::string>;

namespace
{
struct ParseCase
{
    const char* name;
    Strings arguments;
    bool accepted;
    // The expected values default to empty, so rejected rows, and rows that lack some option, list
    // only what they check.
    std::string sku = {};
    std::string server = {};
    std::string affinity = {};
    Strings relaunch = {};
};

// Gives each case its name in gtest's failure output instead of a byte dump.
void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << c.name;
}

class CommandLineParsing : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(CommandLineParsing, FollowsTheStateMachine)
{
    const auto& c = GetParam();
    const auto parsed = parseArguments(c.arguments);
    // ASSERT ends the case on a mismatch, so a wrongly accepted line never reaches the field
    // checks.
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (!parsed)
        return;
    EXPECT_EQ(parsed->options.productSku, c.sku);
    EXPECT_EQ(parsed->options.serverUrl, c.server);
    EXPECT_EQ(parsed->options.affinity, c.affinity);
    EXPECT_EQ(parsed->relaunchArguments, c.relaunch);
}

// The rows show the rules. --product-sku is required and must be non-empty, including at its last
// occurrence. An option's value is the next word whatever it looks like, so "--server
// --product-sku p" leaves "p" as an unknown word and no SKU. Unknown words, and options written in
// other letter case, are skipped. Everything after the first "--" is a relaunch argument, never an
// option, and is wrapped in quotes unless it already has them.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineParsing,
    ::testing::Values(
        ParseCase{"NoArguments", {}, false},
        ParseCase{"SkuWithoutValue", {"--product-sku"}, false},
        ParseCase{"ServerWithoutValue", {"--product-sku", "p", "--server"}, false},
        ParseCase{"AffinityWithoutValue", {"--product-sku", "p", "--affinity"}, false},
        ParseCase{"EmptySku", {"--product-sku", ""}, false},
        ParseCase{"OnlyServerAndAffinity", {"--server", "http://s", "--affinity", "a"}, false},
        ParseCase{"ServerSwallowsOptionName", {"--server", "--product-sku", "p"}, false},
        ParseCase{"SkuOnly", {"--product-sku", "p"}, true, "p"},
        ParseCase{"AllOptions",
                  {"--product-sku", "p", "--server", "http://127.0.0.1:9", "--affinity", "staging"},
                  true, "p", "http://127.0.0.1:9", "staging"},
        ParseCase{"LastSkuWins", {"--product-sku", "one", "--product-sku", "two"}, true, "two"},
        ParseCase{"SkuMayLookLikeAnOption", {"--product-sku", "--server"}, true, "--server"},
        ParseCase{"EmptyServerAllowed", {"--product-sku", "p", "--server", ""}, true, "p"},
        ParseCase{"UnknownWordsSkipped", {"--verbose", "x", "--product-sku", "p", "-v", "--Product-Sku"}, true, "p"},
        ParseCase{"LateEmptySkuRejects", {"--product-sku", "p", "--product-sku", ""}, false},
        ParseCase{"DashDashLastIsAccepted", {"--product-sku", "p", "--"}, true, "p"},
        ParseCase{"OptionsAfterDashDashAreRelaunchArguments",
                  {"--product-sku", "p", "--", "/opt/run", "--product-sku", "other", "--"},
                  true, "p", "", "", {"\"/opt/run\"", "\"--product-sku\"", "\"other\"", "\"--\""}},
        ParseCase{"SkuAfterDashDashDoesNotCount", {"--", "--product-sku", "p"}, false},
        ParseCase{"RelaunchQuoting",
                  {"--product-sku", "p", "--", "\"/opt/My App\"", "", "a b", "\"open", "close\"", "\""},
                  true, "p", "", "", {"\"/opt/My App\"", "\"\"", "\"a b\"", "\"open\"", "\"close\"", "\""}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Quotes are added only to a side that lacks one: "\"a" gets a closing quote and "a\"" an opening
// one, while a lone quote, which already starts and ends with one, stays as it is.
TEST(QuoteRelaunchArgument, WrapsOnlyWhereNeeded)
{
    EXPECT_EQ(quoteRelaunchArgument(""), "\"\"");
    EXPECT_EQ(quoteRelaunchArgument("a"), "\"a\"");
    EXPECT_EQ(quoteRelaunchArgument("\"a\""), "\"a\"");
    EXPECT_EQ(quoteRelaunchArgument("\"a"), "\"a\"");
    EXPECT_EQ(quoteRelaunchArgument("a\""), "\"a\"");
    EXPECT_EQ(quoteRelaunchArgument("\""), "\"");
}

TEST(UsageText, IsTheTwoDocumentedLines)
{
    EXPECT_EQ(usageText(),
              "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] "
              "[-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
              "Example: updater --product-sku myproduct --affinity staging -- "
              "\"/Application/Norvale/My Product.app\" myarg1 myarg2\n");
}

// The process-wide form reads the arguments handed over by the entry.
TEST(ParseCommandLine, AppendsToTheProcessWideRelaunchList)
{
    // A value set beforehand shows that the call appends to the list instead of replacing it.
    relaunchArguments = {"kept"};
    const char* argv[] = {"updater", "--product-sku", "p", "--affinity", "beta", "--", "/opt/run", "a b"};
    // The count must match argv, program name included.
    Norvale::Platform::setProcessArguments(8, argv);
    const auto options = parseCommandLine();
    EXPECT_EQ(options.productSku, "p");
    EXPECT_EQ(options.serverUrl, "");
    EXPECT_EQ(options.affinity, "beta");
    EXPECT_EQ(relaunchArguments, (Strings{"kept", "\"/opt/run\"", "\"a b\""}));
    // Cleared so the shared list does not leak into later tests.
    relaunchArguments.clear();
}

TEST(ParseCommandLineDeathTest, RejectedCommandLineExitsWithOne)
{
    const char* argv[] = {"updater", "--product-sku"};
    Norvale::Platform::setProcessArguments(2, argv);
    // Run as a death test because a rejected line ends the whole process with exit code 1.
    EXPECT_EXIT(parseCommandLine(), ::testing::ExitedWithCode(1), "");
}
} // namespace
