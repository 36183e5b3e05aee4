/*
 * Writes small TOML station profiles to disk and checks what ReadStationProfile makes of them.
 * Good profiles are checked for the fields they give, and one is written out with
 * StationProfileText and read again. Bad ones must yield no profile and an error that opens with
 * the file's name, followed by the line where one applies. Each test makes its ScratchDirectory
 * before it writes files under relative names.
 */
#include "station_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scratch_directory.h"

namespace fs = std::filesystem;

namespace {

// Parentheses matter: braces would pick the list of characters and give a string of two, not the
// 64 hexadecimal digits a profile's checksum needs.
const std::string kSha256(64, 'a');

// The temporary stream closes at the end of the statement, so the text is on disk before a test
// reads it. Opening truncates, which lets the cases reuse one file name.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(StationProfile, PathsAreBesideTheProfileAndTheChecksumIsLowercase) {
    const ScratchDirectory scratch;
    // The profile lies in a directory below, so that a path taken as beside the profile differs
    // from one left as written.
    std::filesystem::create_directory("line");
    WriteFile("line/profile.toml",
              "image = \"release.k7d\"\n"
              "sha256 = \"" +
                  std::string(64, 'F') +
                  "\"\n"
                  "ports = [\"/dev/serial/by-path/a\", \"/dev/ttyUSB1\"]\n"
                  "record = \"logs/line3.csv\"\n");
    std::string error;

    const std::optional<StationProfile> profile = ReadStationProfile("line/profile.toml", &error);

    ASSERT_TRUE(profile) << error;
    // Compared as paths: Windows joins them with its own separator.
    EXPECT_EQ(fs::path(profile->image), fs::path("line/release.k7d"));
    EXPECT_EQ(profile->sha256, std::string(64, 'f'));
    EXPECT_EQ(profile->ports, (std::vector<std::string>{"/dev/serial/by-path/a", "/dev/ttyUSB1"}));
    EXPECT_EQ(fs::path(profile->record), fs::path("line/logs/line3.csv"));

    // Written out again, it reads back the same; an absolute image stays as it is.
    StationProfile absolute = *profile;
    absolute.image = "/srv/images/release.k7d";
    // An empty record stands for a profile without one; the text written from it must read back as
    // empty, not as the profile's directory.
    absolute.record.clear();
    // Written outside "line", so a path wrongly joined to the profile's directory again would no
    // longer match.
    WriteFile("again.toml", StationProfileText(absolute));
    const std::optional<StationProfile> again = ReadStationProfile("again.toml", &error);
    ASSERT_TRUE(again) << error << StationProfileText(absolute);
    EXPECT_EQ(fs::path(again->image), fs::path(absolute.image));
    EXPECT_EQ(again->sha256, absolute.sha256);
    EXPECT_EQ(again->ports, absolute.ports);
    EXPECT_EQ(again->record, "");
}

TEST(StationProfile, AProfileThatCannotBeUsedNamesTheFileTheLineAndTheKey) {
    const ScratchDirectory scratch;
    const std::string good =
        "image = \"a.k7d\"\nsha256 = \"" + kSha256 + "\"\nports = [\"/dev/x\"]\n";
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"unknown key", good + "imgae = \"b.k7d\"\n", "p.toml:4: unknown key \"imgae\""},
        {"wrong type", "image = 7\nsha256 = \"" + kSha256 + "\"\nports = [\"/dev/x\"]\n",
         "p.toml:1: the key \"image\" must be a string"},
        {"missing image", "sha256 = \"" + kSha256 + "\"\nports = [\"/dev/x\"]\n",
         "p.toml: the key \"image\" is missing"},
        {"missing sha256", "image = \"a.k7d\"\nports = [\"/dev/x\"]\n",
         "p.toml: the key \"sha256\" is missing"},
        {"missing ports", "image = \"a.k7d\"\nsha256 = \"" + kSha256 + "\"\n",
         "p.toml: the key \"ports\" is missing"},
        {"short checksum", "image = \"a.k7d\"\nsha256 = \"abc\"\nports = [\"/dev/x\"]\n",
         "p.toml:2: the key \"sha256\" must hold 64 hexadecimal digits"},
        {"ports not a list",
         "image = \"a.k7d\"\nsha256 = \"" + kSha256 + "\"\nports = \"/dev/x\"\n",
         "p.toml:3: the key \"ports\" must be a list"},
        {"a port not a string",
         "image = \"a.k7d\"\nsha256 = \"" + kSha256 + "\"\nports = [\n  \"/dev/x\",\n  2,\n]\n",
         "p.toml:5: every entry of the key \"ports\""},
        {"not TOML", good + "record = \n", "p.toml:4: "},
        {"unquoted path beyond ASCII", good + "record = jos\u00e9.csv\n",
         "p.toml:4: a character beyond ASCII outside a comment"},
        {"key beyond ASCII", good + "r\u00e9cord = \"a.csv\"\n",
         "p.toml:4: a character beyond ASCII outside a comment"},
        {"after a quoted string", good + "record = \"a.csv\" \u00e9\n",
         "p.toml:4: a character beyond ASCII outside a comment"},
        {"in a multi-line string", good + "record = \"\"\"a\\\n\u00e9.csv\"\"\"\n",
         "p.toml:5: a character beyond ASCII outside a comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("p.toml", c.text);
        std::string error;
        EXPECT_FALSE(ReadStationProfile("p.toml", &error));
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
    std::string error;
    // No case writes this file, so the error has a name but no line.
    EXPECT_FALSE(ReadStationProfile("none.toml", &error));
    EXPECT_TRUE(error.starts_with("none.toml: ")) << error;
}

TEST(StationProfile, OnlyCommentsMayGoBeyondAscii) {
    const ScratchDirectory scratch;
    const std::string good = "image = \"release.k7d\"\nsha256 = \"" + kSha256 + "\"\n";
    struct Case {
        const char* name;
        std::string text;
        int refusedLine;  // 0: read
    };
    const Case cases[] = {
        {"comments and a byte order mark",
         "\xEF\xBB\xBF# Linie f\u00fcr Jos\u00e9\n" + good + "ports = ['/dev/x']  # \u00e9\n", 0},
        {"a '#' in a string starts no comment", good + "ports = [\"/dev/#\u00e9\"]\n", 3},
        {"a quoted path", good + "ports = ['/dev/serial/by-path/\u00e9']\n", 3},
        // Found by fuzzing: toml++ 3.3 met undefined behaviour here.
        {"a quote after a sign", good + "record = +\"a\u025b\"\nports = ['/dev/x']\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("p.toml", c.text);
        std::string error;
        const std::optional<StationProfile> profile = ReadStationProfile("p.toml", &error);
        // The one readable case has a byte order mark and accented comments, both of which must
        // pass. The others put the character inside a value, where quotes or a '#' within a string
        // do not excuse it.
        if (c.refusedLine == 0) {
            EXPECT_TRUE(profile) << error;
        } else {
            EXPECT_FALSE(profile);
            EXPECT_TRUE(error.starts_with("p.toml:" + std::to_string(c.refusedLine) +
                                          ": a character beyond ASCII outside a comment"))
                << error;
        }
    }
}

}  // namespace
