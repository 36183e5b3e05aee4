// Attempt IDs: their form, their randomness, and reads of the random source
// that a signal interrupts or cuts short.
#include "attempt_id.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>
#include <system_error>
#include <vector>

namespace {

TEST(AttemptIdTest, TheRandomBytesShowThroughAllButTheVersionAndVariantBits) {
    std::array<std::uint8_t, 16> counting;
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xFF);
    const struct {
        std::array<std::uint8_t, 16> random;
        const char* id;
    } cases[] = {
        {{}, "00000000-0000-4000-8000-000000000000"},
        {counting, "00010203-0405-4607-8809-0a0b0c0d0e0f"},
        {ones, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(AttemptIdFromBytes(c.random), c.id);
}

TEST(AttemptIdTest, NewIdsAreVersion4UuidsAllDifferentWithNoRandomBitStuck) {
    const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    // Which hexadecimal digits each place has shown: a byte the random
    // source never filled would show one only.
    std::vector<std::set<char>> digitsAt(36);
    for (int i = 0; i < 10000; ++i) {
        const std::string id = NewAttemptId();
        ASSERT_TRUE(std::regex_match(id, uuid4)) << id;
        EXPECT_TRUE(seen.insert(id).second) << "repeated: " << id;
        for (std::size_t at = 0; at < id.size(); ++at) digitsAt[at].insert(id[at]);
    }
    for (std::size_t at = 0; at < digitsAt.size(); ++at) {
        const bool fixed = at == 8 || at == 13 || at == 14 || at == 18 || at == 23;  // "-", "4"
        const std::size_t expected = fixed ? 1 : at == 19 ? 4 : 16;
        EXPECT_EQ(digitsAt[at].size(), expected) << "place " << at;
    }
}

#ifndef _WIN32
// A stand-in for getrandom(2) that answers each call as its script says:
// with this many bytes (counting on from the bytes given before), or with
// -1 and this errno; once the script is done, with all that is asked.
class ScriptedReads {
  public:
    struct Answer {
        std::ptrdiff_t bytes;
        int error = 0;
    };
    explicit ScriptedReads(std::vector<Answer> script) : script_(std::move(script)) {}

    std::ptrdiff_t operator()(std::span<std::uint8_t> into) {
        asked_.push_back(into.size());
        const Answer answer = calls_ < script_.size()
                                  ? script_[calls_]
                                  : Answer{static_cast<std::ptrdiff_t>(into.size())};
        ++calls_;
        if (answer.bytes < 0) {
            errno = answer.error;
            return -1;
        }
        for (std::ptrdiff_t i = 0; i < answer.bytes; ++i) into[i] = next_++;
        return answer.bytes;
    }
    const std::vector<std::size_t>& Asked() const { return asked_; }

  private:
    std::vector<Answer> script_;
    std::size_t calls_ = 0;
    std::uint8_t next_ = 0;
    std::vector<std::size_t> asked_;
};

TEST(RandomReadsTest, InterruptedAndShortReadsAreFollowedByReadsForWhatIsMissing) {
    const struct {
        const char* name;
        std::vector<ScriptedReads::Answer> script;
        std::vector<std::size_t> asked;
    } cases[] = {
        {"one read", {}, {16}},
        {"interrupted", {{-1, EINTR}, {-1, EINTR}}, {16, 16, 16}},
        {"short", {{5}, {1}}, {16, 11, 10}},
        {"short, then interrupted", {{7}, {-1, EINTR}, {0}}, {16, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReads reads(c.script);
        std::array<std::uint8_t, 16> bytes{};

        FillFromRandomReads(bytes, std::ref(reads));

        EXPECT_EQ(reads.Asked(), c.asked);
        // Each read's bytes follow those of the one before.
        for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i) << "byte " << i;
    }
}

TEST(RandomReadsTest, AFailingSourceThrowsWithTheSystemsReason) {
    for (const int error : {ENOSYS, EFAULT}) {
        ScriptedReads reads({{4}, {-1, error}});
        std::array<std::uint8_t, 16> bytes{};
        try {
            FillFromRandomReads(bytes, std::ref(reads));
            ADD_FAILURE() << "no exception for errno " << error;
        } catch (const std::system_error& failure) {
            EXPECT_EQ(failure.code(), std::error_code(error, std::generic_category()));
            EXPECT_EQ(std::string(failure.what()), "cannot make an attempt ID: getrandom: " +
                                                       std::generic_category().message(error));
        }
        EXPECT_EQ(reads.Asked().size(), 2u) << "no read after the failure";
    }
}
#endif

}  // namespace
