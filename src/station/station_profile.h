// A station profile: what a line's engineer fixes once for the operators,
// in TOML.
//   image  = "release.k7d"   # relative to the profile's folder
//   sha256 = "64 hex digits" # the image is refused when it differs
//   ports  = ["/dev/serial/by-path/...", ...]
//   record = "line3.csv"     # optional, relative to the profile's folder
#pragma once

#include <optional>
#include <string>
#include <vector>

struct StationProfile {
    std::string image;   // relative ones resolved against the profile's folder
    std::string sha256;  // lowercase
    std::vector<std::string> ports;
    std::string record;  // empty: none
};

// The profile in the file `path`, or, with `*error` set, why it cannot be
// used: the file, the line and the key.
std::optional<StationProfile> ReadStationProfile(const std::string& path, std::string* error);

// A profile's text, its paths written as given.
std::string StationProfileText(const StationProfile& profile);
