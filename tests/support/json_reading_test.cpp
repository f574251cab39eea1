/*
 * Tests readJsonBounded, which reads JSON into a Boost property tree and refuses text nested
 * deeper than maxJsonNesting. It reports every failure, including a missing file, as
 * json_parser_error. reads turns that exception into false so each case fits in one EXPECT.
 */
#include "support/JsonReading.h"

#include "common/ScratchFolder.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Norvale;
namespace pt = boost::property_tree;

namespace
{
// Wraps inner in depth bracket pairs; nested(2) is "[[1]]".
std::string nested(std::size_t depth, const std::string& inner = "1")
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

bool reads(const std::string& text, pt::ptree& tree)
{
    std::istringstream in(text);
    try
    {
        readJsonBounded(in, tree);
        return true;
    }
    catch (const pt::json_parser_error&)
    {
        return false;
    }
}

TEST(JsonReading, RefusesDeepNestingInsteadOfOverflowingTheStack)
{
    pt::ptree tree;
    // Half a megabyte of brackets overflows the stack of Boost's own reader.
    EXPECT_FALSE(reads(nested(500000), tree));
    EXPECT_FALSE(reads(std::string(500000, '{'), tree));
    // Depth equal to maxJsonNesting is accepted and one level more is refused, which pins the
    // limit exactly.
    EXPECT_FALSE(reads(nested(maxJsonNesting + 1), tree));
    EXPECT_TRUE(reads(nested(maxJsonNesting), tree));
}

TEST(JsonReading, BracketsInsideStringsDoNotCount)
{
    pt::ptree tree;
    const std::string brackets(5000, '[');
    // The escaped quote and the final escaped backslash keep all 5000 brackets inside the string,
    // so they add no depth and "b" is read.
    ASSERT_TRUE(reads(R"({"a": "\")" + brackets + R"(\\", "b": "x"})", tree));
    EXPECT_EQ(tree.get<std::string>("b"), "x");
}

TEST(JsonReading, MalformedTextThrowsAndLeavesTheTreeAlone)
{
    pt::ptree tree;
    tree.put("kept", "yes");
    EXPECT_FALSE(reads(R"({"a": )", tree));
    EXPECT_FALSE(reads("]]]]", tree));
    // After both failures the tree still holds the entry set before them, so a failed read does
    // not modify it.
    EXPECT_EQ(tree.get<std::string>("kept"), "yes");
}

TEST(JsonReading, ReadsFiles)
{
    const testkit::ScratchFolder folder{"json-reading"};
    const std::string good = (folder / "good.json").string();
    const std::string deep = (folder / "deep.json").string();
    testkit::writeFile(good, R"({"version": "1.2"})");
    testkit::writeFile(deep, nested(100000));

    pt::ptree tree;
    readJsonBounded(good, tree);
    EXPECT_EQ(tree.get<std::string>("version"), "1.2");
    EXPECT_THROW(readJsonBounded(deep, tree), pt::json_parser_error);
    // A missing file throws the same parser error as a file that is too deep.
    EXPECT_THROW(readJsonBounded((folder / "missing.json").string(), tree), pt::json_parser_error);
}
} // namespace
