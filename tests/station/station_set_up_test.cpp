// What a profile fixes in the set-up a front hands the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <tuple>

#include "station_profile.h"
#include "station_run.h"

namespace {

using namespace std::chrono_literals;

const std::string kSha256(64, 'a');
// Relies on kSha256 being defined above it, as globals of one file are initialized in order. It
// ends in a newline, so a case's keys start on a line of their own.
const std::string kProfileStart = "image = \"profile.k7d\"\nsha256 = \"" + kSha256 +
                                  "\"\nports = [\"/dev/ttyUSB7\", \"/dev/ttyUSB8\"]\n";

// What a front gave before the profile: none of it is the profile's.
StationSetUp FrontSetUp() {
    // Each value differs from what the profiles below set, so a field wrongly kept or wrongly
    // overwritten shows up in the comparison.
    StationSetUp setUp{.slotTexts = {"/dev/ttyUSB0"},
                       .images = {{"front.k7d", {}}},
                       .recordPath = "front.csv",
                       .naming = {.operatorName = "ann", .requireBoardId = false},
                       .journalPath = "front.sqlite3",
                       .server = "postgresql://front/line",
                       .rewrite = true,
                       .stationName = "front station"};
    // Set apart from the rest so that the other station timings keep their defaults.
    setUp.stationTimings.settle = 42s;
    return setUp;
}

// The tuple holds copies, so it stays valid after the set-up is gone. The hook is compared only by
// whether there is one. A field missing here is not checked by the test.
auto Fields(const StationSetUp& setUp) {
    return std::tuple(setUp.slotTexts, setUp.images, setUp.recordPath,
                      setUp.stationTimings.settle, setUp.naming.operatorName,
                      setUp.naming.requireBoardId, setUp.journalPath, setUp.server, setUp.rewrite,
                      setUp.stationName, setUp.hook.has_value());
}

struct ProfileCase {
    const char* keys;  // beside image, sha256 and ports
    // Makes on the expected set-up the change these keys should cause; an empty body means that
    // they change nothing in it.
    std::function<void(StationSetUp&)> fixed;
};

// An absent key and a key set to zero must differ: without "settle" the front's 42 s stay, while
// "settle = 0" replaces them with 0 ms.
TEST(StationSetUp, AProfileFixesWhatItSetsAndLeavesTheRestToTheFront) {
    const ProfileCase cases[] = {
        {"", [](StationSetUp&) {}},
        {"record = \"line.csv\"\n", [](StationSetUp& s) { s.recordPath = "line.csv"; }},
        {"settle = 1.5\n", [](StationSetUp& s) { s.stationTimings.settle = 1500ms; }},
        {"settle = 0\n", [](StationSetUp& s) { s.stationTimings.settle = 0ms; }},
        {"station = \"line 3\"\n", [](StationSetUp& s) { s.stationName = "line 3"; }},
        {"journal = \"line.sqlite3\"\n", [](StationSetUp& s) { s.journalPath = "line.sqlite3"; }},
        {"server = \"postgresql://db/line\"\n",
         [](StationSetUp& s) { s.server = "postgresql://db/line"; }},
        {"require_board_id = true\n", [](StationSetUp& s) { s.naming.requireBoardId = true; }},
        // The front's to make: the pattern is no part of the set-up, the
        // command's program lies beside the profile.
        {"board_id_pattern = \"SN[0-9]+\"\n", [](StationSetUp&) {}},
        {"on_result = \"./after.sh\"\n", [](StationSetUp&) {}},
    };
    for (const ProfileCase& profileCase : cases) {
        SCOPED_TRACE(profileCase.keys);
        std::string error;
        StationProfile profile;
        // Parsed from memory; "p.toml" only names the text. As that name has no directory, the
        // image is expected back as plain "profile.k7d".
        ASSERT_TRUE(
            ParseStationProfile(kProfileStart + profileCase.keys, "p.toml", &profile, &error))
            << error;

        StationSetUp setUp = FrontSetUp();
        ApplyStationProfile(profile, &setUp);

        StationSetUp expected = FrontSetUp();
        // Ports and image come from kProfileStart, so they replace the front's in every case, even
        // with no further keys. The lists are replaced, not extended, and the image brings its
        // checksum.
        expected.slotTexts = {"/dev/ttyUSB7", "/dev/ttyUSB8"};
        expected.images = {{"profile.k7d", kSha256}};
        profileCase.fixed(expected);
        EXPECT_EQ(Fields(setUp), Fields(expected));
    }
}

}  // namespace
