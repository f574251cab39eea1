/*
 * Tests the CLog logger together with CTiming, CException, stlutils::join and CSingleton. Each
 * LogTest destroys the logger singleton before and after the test, so channels and settings never
 * carry over. Output is checked two ways: a listener collects each formatted line, and captured
 * stdout shows what reached the console. Without colour the console text equals the concatenated
 * listener lines.
 */
#include "support/CException.h"
#include "support/CLog.h"
#include "support/CSingleton.h"
#include "support/CTiming.h"
#include "support/stlutils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

namespace
{
// Keeps each line exactly as the logger delivers it, with its trailing newline.
struct CapturingListener : ILogListener
{
    std::vector<std::string> lines;
    void onLogLine(const std::string& line) override { lines.push_back(line); }
};

// Each test gets a fresh logger, so the channel table starts empty.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override { CLog::destroyInstance(); }
    void TearDown() override { CLog::destroyInstance(); }
};
} // namespace

TEST_F(LogTest, InitialConfigurationProducesNothingAndLeavesChannelsUntouched)
{
    CapturingListener listener;
    CLog& log = CLog::instance();
    log.setListener(&listener);
    // Levels 0 to 6 are all disabled until console output is switched on.
    for (int level = 0; level <= 6; ++level)
        EXPECT_FALSE(log.isEnabled("web", static_cast<LogLevel>(level)));
    testing::internal::CaptureStdout();
    log.log("update_manager", LogLevel::Assert, "never shown");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A disabled log call creates no channel.
    EXPECT_EQ(log.channelCount(), 0u);
    EXPECT_TRUE(listener.lines.empty());
}

TEST_F(LogTest, NewChannelStartsAtWarning)
{
    CapturingListener listener;
    CLog& log = CLog::instance();
    log.setListener(&listener);
    log.setConsoleOutput(true);
    log.setColouredOutput(false);
    testing::internal::CaptureStdout();
    // The first message on an unknown channel creates it at Warning, so this Info line is dropped
    // even though the channel now exists.
    log.log("web", LogLevel::Info, "suppressed");
    EXPECT_TRUE(log.hasChannel("web"));
    log.log("web", LogLevel::Warning, "passes");
    log.log("web", LogLevel::Error, "passes");
    log.log("web", LogLevel::Except, "passes");
    log.log("web", LogLevel::Assert, "passes");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(listener.lines.size(), 4u);
    EXPECT_EQ(out, listener.lines[0] + listener.lines[1] + listener.lines[2] + listener.lines[3]);
}

TEST_F(LogTest, LineFormatPadsColumnsAndNeverCutsLongValues)
{
    CapturingListener listener;
    CLog& log = CLog::instance();
    log.setListener(&listener);
    log.setConsoleOutput(true);
    log.setColouredOutput(false);
    testing::internal::CaptureStdout();
    // Message parts are joined with nothing between them, so " two" and "\nlines" produce one
    // entry spanning two lines.
    log.log("web", LogLevel::Error, " two", "\nlines");
    log.log("update_manager", LogLevel::Warning, "x");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(listener.lines.size(), 2u);
    // The channel column is padded to 11 characters plus a separating space: "web" is followed by
    // 8 + 1 spaces. The level column is padded to 7 plus a space, so "error" gets 3. The
    // 14-character "update_manager" overflows its column and is printed whole with just the
    // separator.
    EXPECT_TRUE(std::regex_match(listener.lines[0],
                                 std::regex(R"(\| \d+ {0,8} \| T\d+ *\| web         \| error   \|  two\nlines\n)")))
        << listener.lines[0];
    EXPECT_TRUE(std::regex_match(listener.lines[1],
                                 std::regex(R"(\| \d+ {0,8} \| T\d+ *\| update_manager \| warning \| x\n)")))
        << listener.lines[1];
}

TEST_F(LogTest, ColoursWrapWarningAndErrorAndResetFollowsEveryLine)
{
    CapturingListener listener;
    CLog& log = CLog::instance();
    log.setListener(&listener);
    // Coloured output is not switched off here, so console lines carry colour codes.
    log.setConsoleOutput(true);
    struct Case
    {
        LogLevel level;
        std::string prefix;
    } cases[] = {
        {LogLevel::Warning, "\x1b[1;33m"},
        {LogLevel::Error, "\x1b[1;31m"},
        {LogLevel::Except, ""},
        {LogLevel::Assert, ""},
    };
    for (const auto& c : cases)
    {
        listener.lines.clear();
        testing::internal::CaptureStdout();
        log.log("install", c.level, "m");
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(listener.lines.size(), 1u);
        // Warning and Error get a colour prefix, Except and Assert none, and every console line
        // ends with the reset sequence. The listener text never contains these codes.
        EXPECT_EQ(out, c.prefix + listener.lines[0] + "\x1b[0m");
    }
}

TEST(TimingTest, ValuesTruncateTowardZero)
{
    Norvale::CTiming micros("label", "timing", LogLevel::Info, false);
    Norvale::CTiming millis("label", "timing", LogLevel::Info, true);
    // 1999 gives 1 in micros and 999999 gives 0 in ms, which fits truncating division by 1000 and
    // 1000000.
    EXPECT_EQ(micros.valueFor(1999), 1);
    EXPECT_EQ(micros.unitName(), "micros");
    EXPECT_EQ(millis.valueFor(999'999), 0);
    EXPECT_EQ(millis.unitName(), "ms");
}

TEST(TimingTest, ReportsLabelValueAndUnitThroughTheGate)
{
    CLog::destroyInstance();
    CapturingListener listener;
    CLog::instance().setListener(&listener);
    CLog::instance().setConsoleOutput(true);
    testing::internal::CaptureStdout();
    {
        // The report is written when the object is destroyed at the end of this block. Error
        // passes the channel's default Warning threshold, and the near-zero elapsed time shows as
        // 0 ms.
        Norvale::CTiming timing("ProcessProductInfo", "timing", LogLevel::Error, true);
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(listener.lines.size(), 1u);
    EXPECT_NE(listener.lines[0].find("| ProcessProductInfo : 0 ms\n"), std::string::npos) << listener.lines[0];
    CLog::destroyInstance();
}

TEST(ExceptionTest, TextCarriesSourcePosition)
{
    Norvale::CException e("Scanner definition file: Unknown macro m", "scanner.cpp", 42);
    // The position is appended directly after the message as "(file:line)", with no space.
    EXPECT_STREQ(e.what(), "Scanner definition file: Unknown macro m(scanner.cpp:42)");
}

TEST(JoinTest, JoinsWithSeparatorsOnlyBetweenElements)
{
    const std::vector<std::string> none, one{"A"}, two{"A", "B"}, three{"A", "", "C"};
    EXPECT_EQ(stlutils::join(";", none), "");
    EXPECT_EQ(stlutils::join(";", one), "A");
    EXPECT_EQ(stlutils::join(";", two), "A;B");
    // Empty elements are kept, so they show up as adjacent separators.
    EXPECT_EQ(stlutils::join(", ", three), "A, , C");
}

TEST(JoinTest, ReversedRangeThrows)
{
    const std::vector<std::string> two{"A", "B"};
    // A reversed iterator range is rejected with invalid_argument instead of being walked.
    EXPECT_THROW(stlutils::join(";", two.end(), two.begin()), std::invalid_argument);
}

namespace
{
// Atomic because the constructor may run on any of the racing threads.
std::atomic<int> constructions{0};
struct Counted : CSingleton<Counted>
{
    Counted() { ++constructions; }
};
} // namespace

TEST(SingletonTest, ConcurrentInstanceCreatesExactlyOne)
{
    Counted::destroyInstance();
    constructions = 0;
    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8);
    // Eight threads call instance at once; exactly one construction and one shared address prove
    // creation is serialised.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Counted::instance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(constructions.load(), 1);
    for (auto* p : seen)
        EXPECT_EQ(p, seen[0]);
    Counted::destroyInstance();
    // A second destroyInstance finds nothing and leaves exists false.
    Counted::destroyInstance(); // nothing left: no effect
    EXPECT_FALSE(Counted::exists());
}
