// A station profile: what a line's engineer fixes once for the operators,
// in TOML.
//   image  = "release.k7d"   # relative to the profile's folder
//   sha256 = "64 hex digits" # the image is refused when it differs
// or, for boards that get several images, one table per image, in order:
//   [[image]]
//   file   = "dsp-3.2.k7d"
//   sha256 = "64 hex digits"
//   ports  = ["/dev/serial/by-path/...", ...]
//   record = "line3.csv"     # optional, relative to the profile's folder
//   settle = 600             # optional: seconds a board that passed updates itself
//   station = "line 3"       # optional: the record's station column
//   journal = "line3.sqlite3" # optional, relative to the profile's folder
//   server = "postgresql://line3@db/line" # optional: the line's database, no password
//
// A profile fixes what it sets: a key it holds cannot be given again by a
// front (the command line refuses it, the window locks its field); what it
// leaves out may be.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The longest settle a profile or the command line may ask for, in seconds.
inline constexpr double kMaxSettleSeconds = 3600;

// One of the images every board gets.
struct ProfileImage {
    std::string file;    // relative ones resolved against the profile's folder
    std::string sha256;  // lowercase; the image is refused when it differs

    bool operator==(const ProfileImage&) const = default;
};

struct StationProfile {
    // At least one, in the order every board gets them; a profile with one
    // holds it in the keys "image" and "sha256", one with several in a
    // [[image]] table each. ProfileSets(profile, "image") and
    // ProfileSets(profile, "sha256") cover them all.
    std::vector<ProfileImage> images;
    std::vector<std::string> ports;
    std::string record;  // empty: none
    // The time a board that passed updates itself in its slot and must keep
    // its power, 0 to kMaxSettleSeconds; unset: the station's own.
    std::optional<double> settleSeconds;
    // Board IDs scanned at the station must match it (ECMAScript); empty: any.
    std::string boardIdPattern;
    bool requireBoardId = false;  // a slot wakes no board before it has an ID
    // Run after each result, a relative program taken from the profile's
    // folder; empty: none.
    std::string onResult;
    std::string station = {};  // names the station in every row; empty: this computer's name
    std::string journal = {};  // relative ones resolved as the image; empty: its default place
    // The line's database, a libpq connection string without a password
    // (the password goes into ~/.pgpass); empty: none.
    std::string server = {};
    // Where the profile's file sets each key; none for a profile made in
    // memory. Not part of what the profile says: two profiles that say the
    // same are equal wherever their keys stand.
    struct Origin {
        std::string file;
        std::map<std::string, int, std::less<>> lines;  // key: its line, from 1

        bool operator==(const Origin&) const { return true; }
    } origin = {};

    bool operator==(const StationProfile&) const = default;
};

// Whether `profile` sets `key` (one of its keys: "image", "settle",
// "station", ...), which a front then may not give again.
bool ProfileSets(const StationProfile& profile, std::string_view key);

// Whether `given` (a front's name of the setting, "--settle") may be taken
// for `key` beside `profile`: true when the profile leaves the key out; false
// when it sets it, with `*failure` naming the profile's file and the line that
// sets it, as "line3.toml:5: the profile sets \"settle\"; --settle cannot
// change it".
bool ProfileLeavesOpen(const StationProfile& profile, std::string_view key, std::string_view given,
                       std::string* failure);

// Reads into `*profile` the profile in the file `path` (UTF-8, as are the
// paths it gives); false, with `*profile` left as it was and `*failure`
// saying why it cannot be used: the file, the line and the key. A file that
// is not a regular one, or larger than a profile can be, is refused without
// being read.
bool ReadStationProfile(const std::string& path, StationProfile* profile, std::string* failure);

// Reads into `*profile` the profile a text holds, with its paths as written;
// false with `*failure` saying why it cannot be used, as ReadStationProfile()
// says it of the file `path`.
bool ParseStationProfile(const std::string& text, const std::string& path, StationProfile* profile,
                         std::string* failure);

// A profile's text, its paths written as given: one image in the keys
// "image" and "sha256", several in a [[image]] table each. Characters beyond ASCII go
// in as escapes, which the reader takes back; a path that is not UTF-8 cannot
// be written faithfully, so a writer reads the text back before relying on it.
std::string StationProfileText(const StationProfile& profile);
