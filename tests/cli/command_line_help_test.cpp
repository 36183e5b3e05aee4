// Durations as the options take them, and help wrapped to a width.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "command_line_help.h"

namespace {

TEST(DurationInTest, ABareNumberIsInTheOptionsUnitAndAUnitIsConverted) {
    constexpr DurationUnit ms = DurationUnit::Milliseconds;
    constexpr DurationUnit s = DurationUnit::Seconds;
    const struct {
        const char* text;
        DurationUnit unit;
        std::optional<double> value;
    } cases[] = {
        {"500", ms, 500},      {"500", s, 500},       {"0", ms, 0},
        {"0.2", s, 0.2},       {"500ms", ms, 500},    {"500ms", s, 0.5},
        {"1.5s", ms, 1500},    {"1.5s", s, 1.5},      {"10min", s, 600},
        {"10min", ms, 600000}, {"2h", s, 7200},       {".5s", s, 0.5},
        {"3.", s, 3},
        // What is no duration.
        {"", s, std::nullopt},    {"s", s, std::nullopt},    {"-1", s, std::nullopt},
        {"+1", s, std::nullopt},  {"1e3", ms, std::nullopt}, {"1.2.3", s, std::nullopt},
        {".", s, std::nullopt},   {"5 s", s, std::nullopt},  {"5sec", s, std::nullopt},
        {"5m", s, std::nullopt},  {"5S", s, std::nullopt},   {"inf", s, std::nullopt},
        {"nan", s, std::nullopt}, {"5s ", s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<double> value = DurationIn(c.text, c.unit);
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *c.value);
        }
    }
}

TEST(DurationValueTest, HandsTheOptionItsNumberOrRefusesWithTheUnits) {
    const CLI::Validator milliseconds = DurationValue(DurationUnit::Milliseconds);
    const CLI::Validator seconds = DurationValue(DurationUnit::Seconds);
    const auto given = [](const CLI::Validator& validator, std::string text) {
        const std::string refusal = validator(text);
        return refusal.empty() ? text : "refused: " + refusal;
    };
    EXPECT_EQ(given(milliseconds, "1.5s"), "1500");
    EXPECT_EQ(given(milliseconds, "200"), "200");
    EXPECT_EQ(given(seconds, "250ms"), "0.25");
    EXPECT_EQ(given(seconds, "10min"), "600");
    EXPECT_EQ(given(milliseconds, "0.5ms"),
              "refused: \"0.5ms\" is no whole number of milliseconds");
    EXPECT_EQ(given(seconds, "soon"),
              "refused: \"soon\" is no duration: a number of seconds, or one with a unit "
              "(500ms, 1.5s, 10min, 2h)");
}

TEST(WrappedTest, BreaksAtSpacesWithinTheWidthAndKeepsWhatFits) {
    const struct {
        std::string text;
        std::size_t width;
        std::size_t indent;
        std::string wrapped;
    } cases[] = {
        {"one two three", 20, 0, "one two three"},
        {"one two three", 7, 0, "one two\nthree"},
        {"one\ntwo three four", 9, 0, "one\ntwo three\nfour"},
        {"unbreakable-word here", 5, 0, "unbreakable-word\nhere"},
        // A footer's line keeps its code and continues under its text.
        {"  4    the image file is missing", 22, 7, "  4    the image file\n       is missing"},
        {"  0    done", 20, 7, "  0    done"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Wrapped(c.text, c.width, c.indent), c.wrapped) << c.text;
    }
}

}  // namespace
