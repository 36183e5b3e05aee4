// How kxb710 and kxb710-sim describe and read their options: help wrapped to
// the terminal in the sections every command shares, and durations that may
// carry a unit.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "duration_text.h"

// The columns of the terminal on standard output; 80 when it is none (a
// pipe, as a man page generator reads the help) or says nothing.
std::size_t TerminalColumns();

// `text` broken at spaces into lines of at most `width` columns (a longer
// word stays whole); lines it already has stay lines, and one that fits stays
// as it is. Each line that a line of `text` continues on starts with `indent`
// spaces; the first keeps its first `indent` columns as written.
std::string Wrapped(const std::string& text, std::size_t width, std::size_t indent = 0);

// Help in plain sections: each option with the word for its value (SECONDS,
// FILE), the description wrapped beside it with the default at its end, and
// no parser notes (types, ranges, REQUIRED). The footer keeps its own lines,
// each wrapped under its text. A group of options that go together (one of
// them at most) is told by its description, its options beside every other.
class HelpFormatter : public CLI::Formatter {
  public:
    explicit HelpFormatter(std::size_t columns);

    std::string make_option(const CLI::Option* option, bool isPositional) const override;
    std::string make_subcommand(const CLI::App* command) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;
    std::string make_expanded(const CLI::App* group) const override;

  private:
    std::string Entry(const std::string& name, const std::string& description) const;

    std::size_t columns_;
};

// Takes a duration (DurationIn) and hands the option its value in `unit`:
// a whole number of milliseconds, or seconds with a fraction.
CLI::Validator DurationValue(DurationUnit unit);

// The unit of a bare number and the others, for an option's help.
std::string DurationHelp(DurationUnit unit);
