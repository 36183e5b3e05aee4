// Checks captured --json output against docs/json-lines.schema.json, with the
// checker tests/json/check_json_lines.py:
//     EXPECT_TRUE(JsonLinesValid(output));
// A test executable gets the checker by kxb_check_json_lines() in its
// CMakeLists.txt; where the build found no python3 with jsonschema (a cross
// build among them), JsonLinesCheckable() is false and the test skips.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

inline bool JsonLinesCheckable() {
#ifdef KXB_JSON_LINES_CHECKER
    return true;
#else
    return false;
#endif
}

inline constexpr char kNoJsonLinesCheck[] =
    "no python3 with jsonschema was found when the build was configured (scripts/bootstrap.sh "
    "installs python3-jsonschema): --json output cannot be checked against its schema";

#ifdef KXB_JSON_LINES_CHECKER
// `text` as one word for the shell.
inline std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
#endif

// Success when every line of `output` is a valid line of the format, ended by
// a line feed, and every line of an attempt's progress follows its beginning;
// with a `record`, each result's row is that record's row of its attempt.
// Otherwise the checker's number of the first line that is not, and why.
inline ::testing::AssertionResult JsonLinesValid(const std::string& output,
                                                 const std::string& record = {}) {
#ifdef KXB_JSON_LINES_CHECKER
    const std::filesystem::path input = std::filesystem::temp_directory_path() /
                                        ("kxb-json-" + std::to_string(std::random_device()()));
    std::ofstream(input, std::ios::binary) << output;
    const std::string command =
        ShellQuoted(KXB_PYTHON3) + " " + ShellQuoted(KXB_JSON_LINES_CHECKER) + " --schema " +
        ShellQuoted(KXB_JSON_LINES_SCHEMA) +
        (record.empty() ? std::string() : " --record " + ShellQuoted(record)) + " < " +
        ShellQuoted(input.string()) + " 2>&1";
    std::FILE* checker = popen(command.c_str(), "r");
    if (checker == nullptr) {
        std::filesystem::remove(input);
        return ::testing::AssertionFailure() << "the checker could not be started";
    }
    std::string verdict;
    char chunk[512];
    for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, checker)) > 0;) {
        verdict.append(chunk, read);
    }
    const int status = pclose(checker);
    std::filesystem::remove(input);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << verdict;
#else
    (void)output;
    (void)record;
    return ::testing::AssertionFailure() << kNoJsonLinesCheck;
#endif
}
