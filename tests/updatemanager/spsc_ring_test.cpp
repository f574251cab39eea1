#include "SpscRing.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>

using Norvale::UpdateManager::SpscRing;

TEST(SpscRingTest, HoldsOneLessThanItsSlots)
{
    SpscRing<int, 129> ring;
    EXPECT_EQ(ring.capacity, 128u);
    EXPECT_TRUE(ring.empty());
    for (int value = 0; value < 128; ++value)
        ASSERT_TRUE(ring.push(value)) << value;
    EXPECT_TRUE(ring.full());
    EXPECT_FALSE(ring.push(999));

    int value = -1;
    ASSERT_TRUE(ring.pop(value));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(ring.full());
    EXPECT_TRUE(ring.push(128)); // the freed slot is usable again
    EXPECT_FALSE(ring.push(999));

    for (int expected = 1; expected <= 128; ++expected)
    {
        ASSERT_TRUE(ring.pop(value));
        EXPECT_EQ(value, expected);
    }
    EXPECT_TRUE(ring.empty());
    EXPECT_FALSE(ring.pop(value));
}

TEST(SpscRingTest, WrapsAroundManyTimesInOrder)
{
    SpscRing<int, 5> ring;
    int next = 0;
    int expected = 0;
    for (int round = 0; round < 100; ++round)
    {
        while (ring.push(next))
            ++next;
        int value = -1;
        for (int taken = 0; taken < 3; ++taken)
        {
            ASSERT_TRUE(ring.pop(value));
            ASSERT_EQ(value, expected++);
        }
    }
}

// Every value arrives once and in order while both sides run at full speed.
// Also built with ThreadSanitizer (scripts/tsan.sh), which checks the
// publication order of slots and indices.
TEST(SpscRingTest, TwoThreadsPassEveryValueInOrder)
{
    constexpr std::uint64_t count = 2'000'000;
    SpscRing<std::uint64_t, 129> ring;
    std::thread producer([&] {
        for (std::uint64_t value = 1; value <= count;)
        {
            if (ring.push(value))
                ++value;
            else
                std::this_thread::yield();
        }
    });

    std::uint64_t expected = 1;
    std::uint64_t mismatches = 0;
    while (expected <= count)
    {
        std::uint64_t value = 0;
        if (!ring.pop(value))
        {
            std::this_thread::yield();
            continue;
        }
        if (value != expected)
            ++mismatches;
        expected = value + 1;
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_TRUE(ring.empty());
}
