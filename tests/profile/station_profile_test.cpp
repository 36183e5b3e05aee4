/*
 * Checks how a station's TOML profile is read, refused and written back. Most tests write a small
 * text under a relative name, hand that name to ReadStationProfile, and compare either the
 * StationProfile it filled or the error it gave. StationProfileText and ParseStationProfile close
 * the circle in memory, turning a profile into text and that text into a profile again. The
 * expected errors begin with the file's name and, where one line is at fault, its number, so the
 * texts and the numbers in the tables must be changed together. Tests that write files declare a
 * ScratchDirectory before the first of them.
 */
#include "station_profile.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "japanese_folder.h"
#include "scratch_directory.h"

namespace fs = std::filesystem;

namespace {

// Sixty-four lowercase hexadecimal digits: long enough to pass the checksum's check, and already
// in the case the reader gives back, so it can be compared as it stands.
const std::string kSha256(64, 'a');

// Byte for byte: on Windows a text stream would make each LF two bytes.
void WriteFile(const std::string& path, const std::string& text) {
    // The stream is a temporary, destroyed at the end of the statement; that flushes and closes
    // the file, so a reader called on the next line sees the whole text.
    std::ofstream(path, std::ios::binary) << text;
}

const std::string kNoPassword =
    "p.toml:4: the key \"server\" must not hold a password: keep it in ~/.pgpass "
    "(%APPDATA%\\postgresql\\pgpass.conf on Windows) or PGPASSFILE";

// Image, record and journal are relative here and must come back with the profile's folder in
// front: release.k7d in line/profile.toml becomes line/release.k7d. Ports, station and server are
// not paths to be joined and must come back untouched. The checksum goes in as 64 times 'F' and
// comes out as 64 times 'f'.
TEST(StationProfile, PathsAreBesideTheProfileAndTheChecksumIsLowercase) {
    const ScratchDirectory scratch;
    std::filesystem::create_directory("line");
    WriteFile("line/profile.toml",
              "image = \"release.k7d\"\n"
              "sha256 = \"" +
                  std::string(64, 'F') +
                  "\"\n"
                  "ports = [\"/dev/serial/by-path/a\", \"/dev/ttyUSB1\"]\n"
                  "record = \"logs/line3.csv\"\n"
                  "journal = \"logs/line3.sqlite3\"\n"
                  "station = \"line 3\"\n"
                  "server = \"postgresql://line3@db.plant/line\"\n");
    std::string error;

    StationProfile profile;
    const bool read = ReadStationProfile("line/profile.toml", &profile, &error);

    // An ASSERT, because the lines below call images.front(), which is undefined on the empty list
    // a failed read may leave.
    ASSERT_TRUE(read) << error;
    // Compared as paths: Windows joins them with its own separator.
    EXPECT_EQ(fs::path(profile.images.front().file), fs::path("line/release.k7d"));
    EXPECT_EQ(profile.images.front().sha256, std::string(64, 'f'));
    EXPECT_EQ(profile.ports, (std::vector<std::string>{"/dev/serial/by-path/a", "/dev/ttyUSB1"}));
    EXPECT_EQ(fs::path(profile.record), fs::path("line/logs/line3.csv"));
    EXPECT_EQ(fs::path(profile.journal), fs::path("line/logs/line3.sqlite3"));
    EXPECT_EQ(profile.station, "line 3");
    EXPECT_EQ(profile.server, "postgresql://line3@db.plant/line");  // not a path

    // Written out again, it reads back the same; an absolute image stays as it is.
    StationProfile absolute = profile;
    absolute.images.front().file = "/srv/images/release.k7d";
    // An empty record has to be left out of the text: written as record = "" it would be refused,
    // as the case "empty record" further down shows. Absent, it reads back as the empty string.
    absolute.record.clear();
    absolute.journal = "/var/lib/kxb710/line3.sqlite3";
    WriteFile("again.toml", StationProfileText(absolute));
    StationProfile again;
    ASSERT_TRUE(ReadStationProfile("again.toml", &again, &error))
        << error << StationProfileText(absolute);
    // Compared as paths again, as separators may differ between platforms; the checksum, ports and
    // station are plain text and must match exactly.
    EXPECT_EQ(fs::path(again.images.front().file), fs::path(absolute.images.front().file));
    EXPECT_EQ(again.images.front().sha256, absolute.images.front().sha256);
    EXPECT_EQ(again.ports, absolute.ports);
    EXPECT_EQ(again.record, "");
    EXPECT_EQ(fs::path(again.journal), fs::path(absolute.journal));
    EXPECT_EQ(again.station, "line 3");
}

// The profile, and the files it names beside it, in a folder named in
// Japanese: each path the reader gives is the UTF-8 text of that file.
TEST(StationProfile, AProfileInAFolderNamedInJapaneseNamesTheFilesBesideIt) {
    const ScratchDirectory scratch;
    // The folder's name is UTF-8 text. SystemPath turns such text into a path where the file
    // system is asked, since on Windows a narrow string given to std::filesystem is taken in the
    // system's code page and would name another file.
    const std::string folder = MakeJapaneseFolder();
    for (const char* name : {"画像.k7d", "記録.csv", "記録.sqlite3"}) {
        std::ofstream(SystemPath(folder + "/" + name)) << "\n";
    }
    StationProfile written;
    // Bare names without the folder: the reader has to put the folder in front, and the files
    // created above are found only if it does.
    written.images = {{"画像.k7d", kSha256}};
    written.ports = {"COM7"};
    written.record = "記録.csv";
    written.journal = "記録.sqlite3";
    // The text must hold these names as ASCII escapes. Raw, they would be refused as characters
    // beyond ASCII outside a comment, and the read below would fail.
    std::ofstream(SystemPath(folder + "/局.toml"), std::ios::binary) << StationProfileText(written);
    std::string error;

    StationProfile profile;
    const bool read = ReadStationProfile(folder + "/局.toml", &profile, &error);

    ASSERT_TRUE(read) << error;
    for (const std::string& path : {profile.images.front().file, profile.record, profile.journal}) {
        // Asking the disk, rather than comparing text, shows that the path really leads to the
        // file: a name wrongly decoded or joined to the wrong folder would find nothing.
        EXPECT_TRUE(fs::is_regular_file(SystemPath(path))) << path;
    }
    EXPECT_EQ(SystemPath(profile.images.front().file), SystemPath(folder + "/画像.k7d"));
}

// Each text has one fault and is refused with a message that leads the operator to it. A key that
// is missing has no line to point to, so those messages go from the file name straight to the key.
TEST(StationProfile, AProfileThatCannotBeUsedNamesTheFileTheLineAndTheKey) {
    const ScratchDirectory scratch;
    const std::string good =
        "image = \"a.k7d\"\nsha256 = \"" + kSha256 + "\"\nports = [\"/dev/x\"]\n";
    const struct {
        const char* name;
        // TOML escapes are doubled for C++: \\t reaches the file as \t and becomes a tab only when
        // the TOML is decoded, so the password and control character checks must see the decoded
        // value. In the same way %77 is "w", which makes pass%77ord the parameter "password".
        std::string text;
        // Only the start of the message. Where the rest is the wording of a parser, as for "not
        // TOML", the case pins just the file and line. For settle, nan is a valid TOML float, yet
        // it compares false with both 0 and 3600; a check that merely refused values below or
        // above the range would let it through.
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
        // A path or a port that names nothing would fail at every board.
        {"empty image", "sha256 = \"" + kSha256 + "\"\nports = [\"/dev/x\"]\nimage = ''\n",
         "p.toml:3: the key \"image\" must not be empty"},
        {"empty record", good + "record = \"\"\n",
         "p.toml:4: the key \"record\" must not be empty"},
        {"empty station", good + "station = ''\n",
         "p.toml:4: the key \"station\" must not be empty (leave it out for this computer's "
         "name)"},
        {"empty journal", good + "journal = \"\"\n",
         "p.toml:4: the key \"journal\" must not be empty"},
        // A profile lies in the clear on a shared disk: a password goes to ~/.pgpass.
        {"password in a URI", good + "server = \"postgresql://line3:s3cret@db/line\"\n",
         kNoPassword},
        {"password keyword", good + "server = \"host=db user=line3 password = s3cret\"\n",
         kNoPassword},
        {"password parameter",
         good + "server = \"postgres://db/line?sslmode=require&password=x\"\n", kNoPassword},
        // As libpq reads them: after a tab, and a parameter's name percent-encoded.
        {"password after a tab", good + "server = \"host=127.0.0.1\\tpassword=x\"\n", kNoPassword},
        {"encoded password parameter", good + "server = \"postgresql://db/line?pass%77ord=x\"\n",
         kNoPassword},
        {"station not a string", good + "station = 3\n",
         "p.toml:4: the key \"station\" must be a string"},
        {"empty port",
         "image = \"a.k7d\"\nsha256 = \"" + kSha256 + "\"\nports = [\n  \"/dev/x\",\n  '',\n]\n",
         "p.toml:5: no entry of the key \"ports\" may be empty"},
        {"settle not a number", good + "settle = \"600\"\n",
         "p.toml:4: the key \"settle\" must be a number of seconds from 0 to 3600"},
        {"settle negative", good + "settle = -0.5\n", "p.toml:4: the key \"settle\" must be"},
        {"settle beyond an hour", good + "settle = 3600.001\n",
         "p.toml:4: the key \"settle\" must be"},
        {"settle not a number at all", good + "settle = nan\n",
         "p.toml:4: the key \"settle\" must be"},
        {"settle true", good + "settle = true\n", "p.toml:4: the key \"settle\" must be"},
        {"pattern not a regular expression", good + "board_id_pattern = \"KX7-(\"\n",
         "p.toml:4: the key \"board_id_pattern\": "},
        {"pattern empty", good + "board_id_pattern = \"\"\n",
         "p.toml:4: the key \"board_id_pattern\": "},
        {"require not true or false", good + "require_board_id = \"yes\"\n",
         "p.toml:4: the key \"require_board_id\" must be true or false"},
        {"a command with a quote left open", good + "on_result = '\"label'\n",
         "p.toml:4: the key \"on_result\": "},
        {"a station with a control character", good + "station = \"line\\t3\"\n",
         "p.toml:4: the key \"station\": the station name holds the control character U+0009"},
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
        // A new profile and error for each case, so that neither can carry over from the case
        // before and make a wrong result look right.
        StationProfile profile;
        std::string error;
        EXPECT_FALSE(ReadStationProfile("p.toml", &profile, &error));
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
    StationProfile profile;
    std::string error;
    // A file that is not there has no line to name: the message is the file's name followed by a
    // reason.
    EXPECT_FALSE(ReadStationProfile("none.toml", &profile, &error));
    EXPECT_TRUE(error.starts_with("none.toml: ")) << error;
}

// Boards that get several images: a [[image]] table each, in order, read
// as the one image's keys are, and written out again as tables.
TEST(StationProfile, SeveralImagesAreATableEachInTheirOrder) {
    const ScratchDirectory scratch;
    std::filesystem::create_directory("line");
    // One relative and one absolute file, and one checksum in capitals: each table must get the
    // same joining and lowercasing as the single image's keys. A path that starts with a slash
    // stays as it is.
    WriteFile("line/profile.toml",
              "ports = [\"/dev/x\"]\n"
              "[[image]]\n"
              "file = \"dsp-3.2.k7d\"\n"
              "sha256 = \"" +
                  std::string(64, 'F') +
                  "\"\n"
                  "[[image]]\n"
                  "file = \"/srv/images/fpga-1.4.k7f\"\n"
                  "sha256 = \"" +
                  kSha256 + "\"\n");
    std::string error;

    StationProfile profile;
    const bool read = ReadStationProfile("line/profile.toml", &profile, &error);

    ASSERT_TRUE(read) << error;
    // Must hold before the list is indexed below.
    ASSERT_EQ(profile.images.size(), 2u);
    EXPECT_EQ(fs::path(profile.images[0].file), fs::path("line/dsp-3.2.k7d"));
    EXPECT_EQ(profile.images[0].sha256, std::string(64, 'f'));
    EXPECT_EQ(fs::path(profile.images[1].file), fs::path("/srv/images/fpga-1.4.k7f"));
    EXPECT_EQ(profile.images[1].sha256, kSha256);
    std::string refusal;
    EXPECT_FALSE(ProfileLeavesOpen(profile, "image", "the image FILE", &refusal));
    EXPECT_EQ(refusal,
              "line/profile.toml:2: the profile sets \"image\"; the image FILE cannot change it");
    EXPECT_FALSE(ProfileLeavesOpen(profile, "sha256", "--sha256", &refusal));
    EXPECT_EQ(refusal,
              "line/profile.toml:2: the profile sets \"sha256\"; --sha256 cannot change it");

    // Written out, several images are tables again and one is today's keys.
    const std::string several = StationProfileText(profile);
    EXPECT_NE(several.find("[[image]]"), std::string::npos) << several;
    StationProfile again;
    // Parsed from memory: no file again.toml is written here, and the name serves the errors. It
    // has no folder, so the image paths can be compared as they stand, line/ included.
    ASSERT_TRUE(ParseStationProfile(several, "again.toml", &again, &error)) << error << several;
    EXPECT_EQ(again.images, profile.images);
    StationProfile one = profile;
    // Keeps the first image only. One image must be written with the plain keys, and reading that
    // form back must still give the same list of one.
    one.images.resize(1);
    const std::string single = StationProfileText(one);
    EXPECT_EQ(single.find("[[image]]"), std::string::npos) << single;
    EXPECT_NE(single.find("image = "), std::string::npos) << single;
    StationProfile oneAgain;
    ASSERT_TRUE(ParseStationProfile(single, "one.toml", &oneAgain, &error)) << error << single;
    EXPECT_EQ(oneAgain.images, one.images);
}

// TOML counts a key after a [[image]] header as part of that table. This is why the top-level keys
// come first in these texts, and why a line appended after a table belongs to the last one.
TEST(StationProfile, AListOfImagesThatCannotBeUsedNamesItsLine) {
    const ScratchDirectory scratch;
    const std::string ports = "ports = [\"/dev/x\"]\n";
    const std::string table = "[[image]]\nfile = \"a.k7d\"\nsha256 = \"" + kSha256 + "\"\n";
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"both forms: a checksum beside the tables",
         "sha256 = \"" + kSha256 + "\"\n" + ports + table,
         "p.toml:1: the key \"sha256\" beside a list of [[image]] tables: give one image with "
         "the keys \"image\" and \"sha256\", or each image in a [[image]] table with its file "
         "and sha256, not both"},
        {"both forms: an image key and the tables", "image = \"b.k7d\"\n" + ports + table,
         "p.toml:3: "},
        {"a table without its checksum", ports + table + "[[image]]\nfile = \"b.k7f\"\n",
         "p.toml:5: the key \"sha256\" is missing from this [[image]]"},
        {"a table without its file", ports + "[[image]]\nsha256 = \"" + kSha256 + "\"\n",
         "p.toml:2: the key \"file\" is missing from this [[image]]"},
        {"an empty file", ports + "[[image]]\nfile = ''\nsha256 = \"" + kSha256 + "\"\n",
         "p.toml:3: the key \"file\" must not be empty"},
        {"a short checksum", ports + table + "[[image]]\nfile = \"b.k7f\"\nsha256 = \"abc\"\n",
         "p.toml:7: the key \"sha256\" must hold 64 hexadecimal digits"},
        {"an unknown key in a table", ports + table + "path = \"c.k7d\"\n",
         "p.toml:5: unknown key \"path\" in [[image]] (it holds file and sha256)"},
        {"an empty list", "image = []\nsha256 = \"" + kSha256 + "\"\n" + ports,
         "p.toml:2: the key \"sha256\" beside a list of [[image]] tables"},
        {"a list of names", ports + "image = [\"a.k7d\", \"b.k7f\"]\n",
         "p.toml:2: every entry of the list \"image\" must be a table"},
        {"an empty list alone", ports + "image = []\n",
         "p.toml:2: the key \"image\" must name an image file, or be a [[image]] table per "
         "image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("p.toml", c.text);
        StationProfile profile;
        std::string error;
        EXPECT_FALSE(ReadStationProfile("p.toml", &profile, &error));
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
}

TEST(StationProfile, SettleIsOptionalAndTakesWholeAndFractionalSeconds) {
    const ScratchDirectory scratch;
    const std::string good =
        "image = \"a.k7d\"\nsha256 = \"" + kSha256 + "\"\nports = [\"/dev/x\"]\n";
    const struct {
        std::string line;
        // nullopt stands for a profile without the key, which must stay distinct from settle = 0,
        // a value somebody chose.
        std::optional<double> seconds;
    } cases[] = {
        {"", std::nullopt},  {"settle = 600\n", 600},   {"settle = 12.5\n", 12.5},
        {"settle = 0\n", 0}, {"settle = 3600\n", 3600},
    };
    // 0 and 3600 are accepted, while the table of refusals above has -0.5 and 3600.001: both ends
    // belong to the range. 600 is a TOML integer and 12.5 a float, and both must arrive as a
    // double.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteFile("p.toml", good + c.line);
        std::string error;
        StationProfile profile;
        ASSERT_TRUE(ReadStationProfile("p.toml", &profile, &error)) << error;
        EXPECT_EQ(profile.settleSeconds, c.seconds);
    }
}

// Neither a device that never ends (/dev/zero), nor a pipe that would block,
// nor a folder, nor a file too large for a profile is read.
TEST(StationProfile, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    const ScratchDirectory scratch;
    const std::string good =
        "image = \"a.k7d\"\nsha256 = \"" + kSha256 + "\"\nports = [\"/dev/x\"]\n";
    constexpr std::size_t kMebibyte = 1 << 20;
    // Fills up with a comment, so the profile stays valid at any size. The 2 stands for the '#'
    // and the line end: good has 111 bytes, so for 1048576 bytes 1048463 times 'x' are added. The
    // size must be at least good.size() + 2, or the unsigned subtraction wraps round.
    const auto padded = [&good](std::size_t size) {
        return good + "#" + std::string(size - good.size() - 2, 'x') + "\n";
    };
    // The two files differ by a single byte on either side of the limit: exactly 1 MiB is read,
    // one byte more is refused.
    WriteFile("largest.toml", padded(kMebibyte));
    WriteFile("too-large.toml", padded(kMebibyte + 1));
    fs::create_directory("folder.toml");
    StationProfile profile;
    std::string error;
    EXPECT_TRUE(ReadStationProfile("largest.toml", &profile, &error)) << error;

    struct Case {
        std::string path;
        std::string error;
    };
    // A vector rather than an array, because the pipe and the device are added only where the
    // platform has them.
    std::vector<Case> cases = {
        {"too-large.toml", "too-large.toml: the profile is larger than 1 MiB"},
        {"folder.toml", "folder.toml: the profile is not a regular file"},
    };
#ifndef _WIN32
    // Nothing ever writes to this pipe. A plain open for reading would wait for a writer, so a
    // reader that opened first and looked at the file's kind later would hang the test instead of
    // failing it.
    ASSERT_EQ(mkfifo("pipe.toml", 0600), 0);
    cases.push_back({"pipe.toml", "pipe.toml: the profile is not a regular file"});
    cases.push_back({"/dev/zero", "/dev/zero: the profile is not a regular file"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(ReadStationProfile(c.path, &profile, &error));
        // The whole message is compared here, not just its start. Since error is shared by the
        // cases, each refusal must also replace the text of the one before.
        EXPECT_EQ(error, c.error);
    }
}

// What a writer composes reads back as it was meant, names beyond ASCII
// included, or the reading back shows that it cannot be written.
TEST(StationProfile, ItsTextReadsBackAsTheProfileItWasMadeOf) {
    // The members are given by position, so one inserted ahead of them in StationProfile would
    // shift these values. The backslash in the pattern and the quotes in the command must be
    // escaped by the writer to come back unchanged.
    const StationProfile ascii{{{"release.k7d", kSha256}},
                               {"/dev/serial/by-path/a", "usb:1-2"},
                               {},
                               {},
                               "KX7-\\d{6}",
                               true,
                               "\"print label.exe\" --copies 2"};
    StationProfile beyondAscii = ascii;
    beyondAscii.images.front().file = "Jos\u00e9/\u88fd\u54c1 \U0001F4E6.k7d";
    beyondAscii.ports.push_back("/dev/serial/by-id/usb-\u00dcbung");
    // A literal backslash directly before a character beyond ASCII: unless the writer escapes it
    // separately, it would run into the escape that follows.
    beyondAscii.record = "C:\\Linie 3\\\u8a18\u9332.csv";
    beyondAscii.settleSeconds = 12.5;
    beyondAscii.station = "\u7b2c3\u30e9\u30a4\u30f3";
    beyondAscii.journal = "\u8a18\u9332/line 3.sqlite3";
    StationProfile notUtf8 = ascii;
    // A lone 0xE9 opens a three-byte UTF-8 sequence, but a '.' follows. The text composed from it
    // can still be parsed, yet it gives a different name; comparing the two profiles is what
    // reveals the loss.
    notUtf8.images.front().file = "jos\xE9.k7d";  // Latin-1
    StationProfile emptyPort = ascii;
    emptyPort.ports.push_back("");
    const struct {
        const char* name;
        StationProfile profile;
        // Looked at only when refusal is nullptr: a refused text ends its case before the
        // comparison.
        bool readsBack;
        const char* refusal;  // nullptr: read, the same or not
    } cases[] = {
        {"ASCII", ascii, true, nullptr},
        {"UTF-8 beyond ASCII, a settle, a station and a journal", beyondAscii, true, nullptr},
        {"a name that is not UTF-8", notUtf8, false, nullptr},
        {"an empty port", emptyPort, false, "p.toml:5: no entry of the key \"ports\" may be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = StationProfileText(c.profile);
        std::string error;

        StationProfile profile;
        const bool read = ParseStationProfile(text, "p.toml", &profile, &error);

        if (c.refusal) {
            EXPECT_FALSE(read);
            // The line number comes from the layout StationProfileText chooses, so a change to the
            // order or the line breaks it writes can change this message too.
            EXPECT_EQ(error, c.refusal) << text;
            continue;
        }
        ASSERT_TRUE(read) << error << "\n" << text;
        EXPECT_EQ(profile == c.profile, c.readsBack) << text;
    }
}

TEST(StationProfile, OnlyCommentsMayGoBeyondAscii) {
    const ScratchDirectory scratch;
    const std::string good = "image = \"release.k7d\"\nsha256 = \"" + kSha256 + "\"\n";
    struct Case {
        const char* name;
        std::string text;
        int refusedLine;  // 0: read
    };
    // The check has to tell strings from comments: taking everything after the first '#' as a
    // comment would let the é in "/dev/#é" pass. It also has to come before toml++ gets the text,
    // since the last case is meant never to reach that parser. A byte order mark at the start is
    // accepted.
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
        StationProfile profile;
        const bool read = ReadStationProfile("p.toml", &profile, &error);
        if (c.refusedLine == 0) {
            EXPECT_TRUE(read) << error;
        } else {
            EXPECT_FALSE(read);
            EXPECT_TRUE(error.starts_with("p.toml:" + std::to_string(c.refusedLine) +
                                          ": a character beyond ASCII outside a comment"))
                << error;
        }
    }
}

}  // namespace
