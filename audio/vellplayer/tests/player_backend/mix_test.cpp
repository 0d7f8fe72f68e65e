// The writer's mix: common length of the buffers and the saturating sum.

#include <gtest/gtest.h>

#include "player_backend/mix.hpp"

namespace vellplayer::player_backend::mix {
namespace {

// One table row: three buffers passed to common_length and mix, and the block expected from them;
// the size of expected is also the common length.
struct MixCase {
    const char* name;
    std::array<Frame, 3> buffers;
    Frame expected;  // the mixed block
};

TEST(Mix, SumsNonEmptyBuffersSampleBySampleAndSaturates) {
    // clang-format off
    const MixCase cases[] = {
        {"all empty", {Frame{}, Frame{}, Frame{}}, Frame{}},
        {"one buffer is copied as it is", {Frame{}, Frame{1, -2, 3, -4}, Frame{}}, Frame{1, -2, 3, -4}},
        {"lengths 4, 0, 4", {Frame{1, 2, 3, 4}, Frame{}, Frame{10, 20, 30, 40}}, Frame{11, 22, 33, 44}},
        {"three buffers", {Frame{1, 1}, Frame{2, 2}, Frame{3, -30}}, Frame{6, -27}},
        {"positive overflow saturates", {Frame{30000, 0}, Frame{10000, 0}, Frame{}}, Frame{32767, 0}},
        {"negative overflow saturates", {Frame{-30000, 0}, Frame{-10000, 0}, Frame{}}, Frame{-32768, 0}},
        // Saturation applies to the whole sum, not to each partial sum.
        {"overflow cancelled by the third", {Frame{30000}, Frame{10000}, Frame{-10000}}, Frame{30000}},
        {"full scale three times", {Frame{32767, -32768}, Frame{32767, -32768}, Frame{32767, -32768}},
         Frame{32767, -32768}},
    };
    // clang-format on
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty buffers do not count toward the length, so all-empty rows give zero and the others
        // give the length of their non-empty buffers.
        const auto n = common_length(c.buffers);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(*n, c.expected.size());
        // In "full scale three times" the sums 98301 and -98304 are clamped to 32767 and -32768.
        EXPECT_EQ(mix(c.buffers, *n), c.expected);
    }
}

TEST(Mix, DifferentLengthsOfNonEmptyBuffersAreAMismatch) {
    // Two non-empty buffers of different lengths give no value wherever they sit among the three;
    // an empty buffer never causes a mismatch.
    EXPECT_FALSE(common_length({Frame{1, 2, 3, 4}, Frame{1, 2, 3}, Frame{}}).has_value());
    EXPECT_FALSE(common_length({Frame{}, Frame{1, 2}, Frame{1, 2, 3, 4}}).has_value());
    EXPECT_EQ(common_length({Frame{}, Frame{1, 2}, Frame{}}).value(), 2u);
}

}  // namespace
}  // namespace vellplayer::player_backend::mix
