#include "platform/CommandLine.h"

#include <gtest/gtest.h>

using Norvale::Platform::processArguments;
using Norvale::Platform::setProcessArguments;

// Without arguments handed over, the layer reads the process's own command line
// (the program itself dropped); arguments handed over by the entry win.
TEST(ProcessArguments, ReadsOwnCommandLineThenPrefersHandedArguments)
{
    auto expected = ::testing::internal::GetArgvs();
    ASSERT_FALSE(expected.empty());
    expected.erase(expected.begin());
    EXPECT_EQ(processArguments(), expected);

    const char* argv[] = {"/usr/bin/updater", "--product-sku", "", "a b", nullptr};
    setProcessArguments(4, argv);
    EXPECT_EQ(processArguments(), (std::vector<std::string>{"--product-sku", "", "a b"}));

    const char* onlyProgram[] = {"/usr/bin/updater", nullptr};
    setProcessArguments(1, onlyProgram);
    EXPECT_TRUE(processArguments().empty());
}
