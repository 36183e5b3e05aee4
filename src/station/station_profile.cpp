#include "station_profile.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "sha256.h"

namespace {

// Why a profile cannot be used, as "FILE:LINE: ..." (without a line when the
// problem has none, as a missing key).
class ProfileProblem {
  public:
    explicit ProfileProblem(std::string file) : file_(std::move(file)) {}

    std::string At(const toml::source_region& where, const std::string& what) const {
        return file_ + ":" + std::to_string(where.begin.line) + ": " + what;
    }
    std::string Missing(const std::string& key) const {
        return file_ + ": the key \"" + key + "\" is missing";
    }
    std::string Whole(const std::string& what) const { return file_ + ": " + what; }

  private:
    std::string file_;
};

std::string Lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A relative path from the profile is one in the profile's folder.
std::string BesideProfile(const std::string& profilePath, const std::string& path) {
    const std::filesystem::path given(path);
    if (given.is_absolute()) return path;
    return (std::filesystem::path(profilePath).parent_path() / given).lexically_normal().string();
}

// The string value of `key`, or an error; a missing key is nullopt without one.
std::optional<std::string> StringValue(const toml::table& table, const char* key,
                                       const ProfileProblem& problem, std::string* error) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::nullopt;
    if (const auto* text = node->as_string()) return text->get();
    *error = problem.At(node->source(), std::string("the key \"") + key + "\" must be a string");
    return std::nullopt;
}

const char* const kKeys[] = {"image", "sha256", "ports", "record"};

}  // namespace

std::optional<StationProfile> ReadStationProfile(const std::string& path, std::string* error) {
    const ProfileProblem problem(path);
    toml::table table;
    try {
        table = toml::parse_file(path);
    } catch (const toml::parse_error& parseError) {
        const std::string_view description = parseError.description();
        // The parser's own text for a file it cannot open names no line.
        *error = parseError.source().begin.line == 0
                     ? problem.Whole(std::string(description))
                     : problem.At(parseError.source(), std::string(description));
        return std::nullopt;
    }
    for (const auto& [key, node] : table) {
        if (std::find(std::begin(kKeys), std::end(kKeys), key.str()) == std::end(kKeys)) {
            *error = problem.At(key.source(), "unknown key \"" + std::string(key.str()) +
                                                  "\" (a profile holds image, sha256, "
                                                  "ports and record)");
            return std::nullopt;
        }
    }

    StationProfile profile;
    error->clear();
    const std::optional<std::string> image = StringValue(table, "image", problem, error);
    const std::optional<std::string> sha256 = StringValue(table, "sha256", problem, error);
    const std::optional<std::string> record = StringValue(table, "record", problem, error);
    if (!error->empty()) return std::nullopt;
    for (const auto& [key, value] : {std::pair{"image", &image}, std::pair{"sha256", &sha256}}) {
        if (!*value) {
            *error = problem.Missing(key);
            return std::nullopt;
        }
    }
    if (!IsSha256Hex(*sha256)) {
        *error = problem.At(table.get("sha256")->source(),
                            "the key \"sha256\" must hold 64 hexadecimal digits");
        return std::nullopt;
    }
    const toml::node* ports = table.get("ports");
    if (ports == nullptr) {
        *error = problem.Missing("ports");
        return std::nullopt;
    }
    const toml::array* portList = ports->as_array();
    if (portList == nullptr || portList->empty()) {
        *error = problem.At(ports->source(),
                            "the key \"ports\" must be a list of at least one port, "
                            "as [\"/dev/serial/by-path/...\"]");
        return std::nullopt;
    }
    for (const toml::node& port : *portList) {
        const auto* text = port.as_string();
        if (text == nullptr) {
            *error = problem.At(port.source(), "every entry of the key \"ports\" must be a string");
            return std::nullopt;
        }
        profile.ports.push_back(text->get());
    }
    profile.image = BesideProfile(path, *image);
    profile.sha256 = Lowercase(*sha256);
    if (record) profile.record = BesideProfile(path, *record);
    return profile;
}

std::string StationProfileText(const StationProfile& profile) {
    toml::array ports;
    for (const std::string& port : profile.ports) ports.push_back(port);
    toml::table table{{"image", profile.image}, {"sha256", profile.sha256}, {"ports", ports}};
    if (!profile.record.empty()) table.insert("record", profile.record);
    std::ostringstream text;
    text << "# A station profile: kxb710 station --profile FILE\n" << table << "\n";
    return text.str();
}
