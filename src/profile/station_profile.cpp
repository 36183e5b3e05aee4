#include "station_profile.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string_view>
#include <tuple>
#include <utility>

#include "board_ids.h"
#include "conninfo.h"
#include "result_hook.h"
#include "sha256.h"
#include "utf8_path.h"
#include "utf8_text.h"

namespace {

// Why a profile cannot be used, as "FILE:LINE: ..." (without a line when the
// problem has none, as a missing key).
class ProfileProblem {
  public:
    explicit ProfileProblem(std::string file) : file_(std::move(file)) {}

    std::string At(const toml::source_region& where, const std::string& what) const {
        return Line(static_cast<int>(where.begin.line), what);
    }
    std::string Line(int line, const std::string& what) const {
        return file_ + ":" + std::to_string(line) + ": " + what;
    }
    std::string Missing(const std::string& key) const {
        return file_ + ": the key \"" + key + "\" is missing";
    }
    std::string Whole(const std::string& what) const { return file_ + ": " + what; }

  private:
    std::string file_;
};

// A relative path from the profile is one in the profile's folder; one with a
// root (/srv/images, C:\images, \\server\images) stays as it is.
std::string BesideProfile(const std::string& profilePath, const std::string& path) {
    const std::filesystem::path given = PathOf(path);
    if (given.has_root_path()) return path;
    return Utf8Of((PathOf(profilePath).parent_path() / given).lexically_normal());
}

// Sets `*value` to the string value of `key`, nullopt when the table leaves
// the key out; false, with `*failure` set, when the key holds no string.
bool StringValue(const toml::table& table, const char* key, const ProfileProblem& problem,
                 std::optional<std::string>* value, std::string* failure) {
    value->reset();
    const toml::node* node = table.get(key);
    if (node == nullptr) return true;
    if (const auto* text = node->as_string()) {
        *value = text->get();
        return true;
    }
    *failure = problem.At(node->source(), std::string("the key \"") + key + "\" must be a string");
    return false;
}

// Reads each of `keys` as StringValue() does, into the value beside it;
// false, with `*failure` as the last of them that holds no string says it,
// when any does.
bool StringValues(const toml::table& table, const ProfileProblem& problem,
                  std::initializer_list<std::pair<const char*, std::optional<std::string>*>> keys,
                  std::string* failure) {
    bool read = true;
    for (const auto& [key, value] : keys) {
        read = StringValue(table, key, problem, value, failure) && read;
    }
    return read;
}

// Sets `*images` to the profile's images: the keys "image" and "sha256" of
// one, or a [[image]] table (file, sha256) each of several; false with
// `*failure` set when they cannot be used.
bool ProfileImages(const toml::table& table, const ProfileProblem& problem,
                   std::vector<ProfileImage>* images, std::string* failure) {
    // A path that names nothing would fail only later, at every board.
    const auto take = [&](const toml::table& holder, const char* fileKey, const char* where) {
        std::optional<std::string> file;
        std::optional<std::string> sha256;
        if (!StringValues(holder, problem, {{fileKey, &file}, {"sha256", &sha256}}, failure)) {
            return false;
        }
        for (const auto& [key, value] : {std::pair{fileKey, &file}, std::pair{"sha256", &sha256}}) {
            if (!*value) {
                *failure = where == nullptr
                               ? problem.Missing(key)
                               : problem.At(holder.source(), std::string("the key \"") + key +
                                                                 "\" is missing " + where);
                return false;
            }
        }
        if (file->empty()) {
            *failure = problem.At(holder.get(fileKey)->source(),
                                  std::string("the key \"") + fileKey + "\" must not be empty");
            return false;
        }
        if (!IsSha256Hex(*sha256)) {
            *failure = problem.At(holder.get("sha256")->source(),
                                  "the key \"sha256\" must hold 64 hexadecimal digits");
            return false;
        }
        images->push_back({*file, LowercaseSha256Hex(*sha256)});
        return true;
    };
    images->clear();
    const toml::node* listed = table.get("image");
    if (listed == nullptr || !listed->is_array()) return take(table, "image", nullptr);
    if (const toml::node* sha256 = table.get("sha256")) {
        *failure = problem.At(sha256->source(),
                              "the key \"sha256\" beside a list of [[image]] tables: give one "
                              "image with the keys \"image\" and \"sha256\", or each image in a "
                              "[[image]] table with its file and sha256, not both");
        return false;
    }
    const toml::array& list = *listed->as_array();
    if (list.empty()) {
        *failure = problem.At(listed->source(),
                              "the key \"image\" must name an image file, or be a [[image]] table "
                              "per image");
        return false;
    }
    for (const toml::node& entry : list) {
        const toml::table* image = entry.as_table();
        if (image == nullptr) {
            *failure = problem.At(entry.source(),
                                  "every entry of the list \"image\" must be a table with the keys "
                                  "\"file\" and \"sha256\", as [[image]]");
            return false;
        }
        for (const auto& [key, node] : *image) {
            if (key.str() != "file" && key.str() != "sha256") {
                *failure =
                    problem.At(key.source(), "unknown key \"" + std::string(key.str()) +
                                                 "\" in [[image]] (it holds file and sha256)");
                return false;
            }
        }
        if (!take(*image, "file", "from this [[image]]")) return false;
    }
    return true;
}

// The line of the first character beyond ASCII that stands outside a
// comment, or 0 when there is none. toml++ 3.3 classifies such characters
// with undefined behaviour in more places than its strings' own (an unquoted
// "image = josé.k7d", a quote after a sign), so the profile is refused before
// it is parsed; quotes are followed only to tell a comment from a "#" in a
// string.
int LineOfNonAsciiOutsideComments(std::string_view text) {
    enum class In { Code, Comment, BasicString, LiteralString, MultiLineString };
    if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
    In in = In::Code;
    std::string_view multiLineEnd;  // """ or '''
    int line = 1;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n') {
            ++line;
            if (in != In::MultiLineString) in = In::Code;
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80 && in != In::Comment) return line;
        // A backslash escapes the next character, but never the line's end.
        const bool escapes = c == '\\' && text.substr(at + 1, 1) != "\n";
        switch (in) {
            case In::Code:
                if (text.substr(at, 3) == R"(""")" || text.substr(at, 3) == "'''") {
                    multiLineEnd = text.substr(at, 3);
                    in = In::MultiLineString;
                    at += 2;
                } else if (c == '"') {
                    in = In::BasicString;
                } else if (c == '\'') {
                    in = In::LiteralString;
                } else if (c == '#') {
                    in = In::Comment;
                }
                break;
            case In::Comment:
                break;
            case In::BasicString:
                if (escapes) {
                    ++at;
                } else if (c == '"') {
                    in = In::Code;
                }
                break;
            case In::LiteralString:
                if (c == '\'') in = In::Code;
                break;
            case In::MultiLineString:
                if (escapes && multiLineEnd == R"(""")") {
                    ++at;
                } else if (text.substr(at, 3) == multiLineEnd) {
                    in = In::Code;
                    at += 2;
                }
                break;
        }
    }
    return 0;
}

const char* const kKeys[] = {
    "image",     "sha256",  "ports",   "record", "settle", "board_id_pattern", "require_board_id",
    "on_result", "station", "journal", "server"};

// Far more than any line's slots take; a larger file is no profile.
constexpr std::size_t kMaxProfileBytes = 1 << 20;

// Sets `*text` to the whole text of the profile file; false, with `*failure`
// saying why, when it is not read. A device (as /dev/zero) or a pipe could be
// read for ever or block, so only a regular file is opened, and reading stops
// beyond the bound.
bool ProfileFileText(const std::string& path, const ProfileProblem& problem, std::string* text,
                     std::string* failure) {
    std::error_code unknown;  // a file that cannot be looked at is told by its open
    const std::filesystem::file_status status = std::filesystem::status(PathOf(path), unknown);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        *failure = problem.Whole("the profile is not a regular file");
        return false;
    }
    std::ifstream file(PathOf(path), std::ios::binary);
    if (!file) {
        *failure =
            problem.Whole(std::string("the profile cannot be read: ") + std::strerror(errno));
        return false;
    }
    // One byte beyond the bound shows a file too large, also one that grew
    // since it was looked at.
    text->assign(kMaxProfileBytes + 1, '\0');
    file.read(text->data(), static_cast<std::streamsize>(text->size()));
    text->resize(static_cast<std::size_t>(file.gcount()));
    if (text->size() > kMaxProfileBytes) {
        *failure = problem.Whole("the profile is larger than 1 MiB");
        return false;
    }
    return true;
}

}  // namespace

bool ReadStationProfile(const std::string& path, StationProfile* profile, std::string* failure) {
    std::string text;
    StationProfile read;
    if (!ProfileFileText(path, ProfileProblem(path), &text, failure) ||
        !ParseStationProfile(text, path, &read, failure)) {
        return false;
    }
    for (ProfileImage& image : read.images) image.file = BesideProfile(path, image.file);
    if (!read.record.empty()) read.record = BesideProfile(path, read.record);
    if (!read.journal.empty()) read.journal = BesideProfile(path, read.journal);
    *profile = std::move(read);
    return true;
}

bool ParseStationProfile(const std::string& text, const std::string& path, StationProfile* profile,
                         std::string* failure) {
    const ProfileProblem problem(path);
    if (const int line = LineOfNonAsciiOutsideComments(text)) {
        *failure = problem.Line(line,
                                "a character beyond ASCII outside a comment (name the image, "
                                "the record and the ports with ASCII characters only)");
        return false;
    }
    toml::table table;
    try {
        table = toml::parse(text, path);
    } catch (const toml::parse_error& parseError) {
        const std::string_view description = parseError.description();
        // The parser's own text for a file it cannot open names no line.
        *failure = parseError.source().begin.line == 0
                       ? problem.Whole(std::string(description))
                       : problem.At(parseError.source(), std::string(description));
        return false;
    }
    for (const auto& [key, node] : table) {
        if (std::find(std::begin(kKeys), std::end(kKeys), key.str()) == std::end(kKeys)) {
            *failure = problem.At(key.source(), "unknown key \"" + std::string(key.str()) +
                                                    "\" (a profile holds image, sha256, "
                                                    "ports, record, settle, board_id_pattern, "
                                                    "require_board_id, on_result, station, "
                                                    "journal and server)");
            return false;
        }
    }

    StationProfile parsed;
    parsed.origin.file = path;
    for (const auto& [key, node] : table) {
        parsed.origin.lines.emplace(key.str(), static_cast<int>(key.source().begin.line));
    }
    // A list of [[image]] tables sets the checksums too, where it begins.
    if (const toml::node* listed = table.get("image"); listed && listed->is_array()) {
        parsed.origin.lines.emplace("sha256", parsed.origin.lines.find("image")->second);
    }
    std::vector<ProfileImage> images;
    if (!ProfileImages(table, problem, &images, failure)) return false;
    std::optional<std::string> record;
    std::optional<std::string> pattern;
    std::optional<std::string> onResult;
    std::optional<std::string> station;
    std::optional<std::string> journal;
    std::optional<std::string> server;
    if (!StringValues(table, problem,
                      {{"record", &record},
                       {"board_id_pattern", &pattern},
                       {"on_result", &onResult},
                       {"station", &station},
                       {"journal", &journal},
                       {"server", &server}},
                      failure)) {
        return false;
    }
    for (const auto& [key, value, leftOut] :
         {std::tuple{"record", &record, "no record"},
          std::tuple{"station", &station, "this computer's name"},
          std::tuple{"journal", &journal, "the journal's default place"},
          std::tuple{"server", &server, "no line's database"}}) {
        if (*value && (*value)->empty()) {
            *failure = problem.At(table.get(key)->source(),
                                  std::string("the key \"") + key +
                                      "\" must not be empty (leave it out for " + leftOut + ")");
            return false;
        }
    }
    const toml::node* ports = table.get("ports");
    if (ports == nullptr) {
        *failure = problem.Missing("ports");
        return false;
    }
    const toml::array* portList = ports->as_array();
    if (portList == nullptr || portList->empty()) {
        *failure = problem.At(ports->source(),
                              "the key \"ports\" must be a list of at least one port, "
                              "as [\"/dev/serial/by-path/...\"]");
        return false;
    }
    for (const toml::node& port : *portList) {
        const auto* text = port.as_string();
        if (text == nullptr) {
            *failure =
                problem.At(port.source(), "every entry of the key \"ports\" must be a string");
            return false;
        }
        if (text->get().empty()) {
            *failure = problem.At(port.source(), "no entry of the key \"ports\" may be empty");
            return false;
        }
        parsed.ports.push_back(text->get());
    }
    if (const toml::node* settle = table.get("settle")) {
        const std::optional<double> seconds =
            settle->is_number() ? settle->value<double>() : std::nullopt;
        // Written so that NaN fails too.
        if (!seconds || !(*seconds >= 0 && *seconds <= kMaxSettleSeconds)) {
            *failure = problem.At(settle->source(),
                                  "the key \"settle\" must be a number of seconds from 0 to " +
                                      std::to_string(static_cast<int>(kMaxSettleSeconds)));
            return false;
        }
        parsed.settleSeconds = *seconds;
    }
    // A text whose reader refuses it is refused with its line, in its words.
    const auto refused = [&](const char* key, const std::optional<std::string>& value,
                             const auto& accepts) {
        std::string refusal;
        if (!value || accepts(*value, &refusal)) return false;
        *failure = problem.At(table.get(key)->source(),
                              "the key \"" + std::string(key) + "\": " + refusal);
        return true;
    };
    if (refused("board_id_pattern", pattern,
                [](const std::string& text, std::string* failure) {
                    IdPattern compiled;
                    return ParseBoardIdPattern(text, &compiled, failure);
                }) ||
        refused("on_result", onResult,
                [](const std::string& text, std::string* failure) {
                    HookCommand command;
                    return SplitHookCommand(text, &command, failure);
                }) ||
        refused("station", station, [](const std::string& text, std::string* failure) {
            return CheckRowText("the station name", text, failure);
        })) {
        return false;
    }
    if (pattern) parsed.boardIdPattern = *pattern;
    if (onResult) parsed.onResult = *onResult;
    if (const toml::node* require = table.get("require_board_id")) {
        if (!require->is_boolean()) {
            *failure =
                problem.At(require->source(), "the key \"require_board_id\" must be true or false");
            return false;
        }
        parsed.requireBoardId = require->value<bool>().value_or(false);
    }
    parsed.images = std::move(images);
    if (record) parsed.record = *record;
    if (station) parsed.station = *station;
    if (journal) parsed.journal = *journal;
    if (server) {
        // A profile lies on a shared disk in the clear: libpq takes the
        // password from ~/.pgpass (or PGPASSFILE, PGPASSWORD) instead.
        if (HoldsPassword(*server)) {
            *failure = problem.At(table.get("server")->source(),
                                  "the key \"server\" must not hold a password: keep it in "
                                  "~/.pgpass (%APPDATA%\\postgresql\\pgpass.conf on Windows) or "
                                  "PGPASSFILE");
            return false;
        }
        parsed.server = *server;
    }
    *profile = std::move(parsed);
    return true;
}

bool ProfileSets(const StationProfile& profile, std::string_view key) {
    return profile.origin.lines.contains(key);
}

bool ProfileLeavesOpen(const StationProfile& profile, std::string_view key, std::string_view given,
                       std::string* failure) {
    if (!ProfileSets(profile, key)) return true;
    const ProfileProblem problem(profile.origin.file);
    *failure = problem.Line(profile.origin.lines.find(key)->second,
                            "the profile sets \"" + std::string(key) + "\"; " + std::string(given) +
                                " cannot change it");
    return false;
}

std::string StationProfileText(const StationProfile& profile) {
    toml::array ports;
    for (const std::string& port : profile.ports) ports.push_back(port);
    toml::table table;
    if (profile.images.size() == 1) {
        table.insert("image", profile.images.front().file);
        table.insert("sha256", profile.images.front().sha256);
    } else {
        toml::array images;
        for (const ProfileImage& image : profile.images) {
            images.push_back(toml::table{{"file", image.file}, {"sha256", image.sha256}});
        }
        table.insert("image", images);
    }
    table.insert("ports", ports);
    if (!profile.record.empty()) table.insert("record", profile.record);
    if (profile.settleSeconds) table.insert("settle", *profile.settleSeconds);
    if (!profile.boardIdPattern.empty()) table.insert("board_id_pattern", profile.boardIdPattern);
    if (profile.requireBoardId) table.insert("require_board_id", true);
    if (!profile.onResult.empty()) table.insert("on_result", profile.onResult);
    if (!profile.station.empty()) table.insert("station", profile.station);
    if (!profile.journal.empty()) table.insert("journal", profile.journal);
    if (!profile.server.empty()) table.insert("server", profile.server);
    // The reader refuses characters beyond ASCII outside comments (see
    // LineOfNonAsciiOutsideComments), so strings carry them as escapes.
    constexpr toml::format_flags kAsciiOnly =
        toml::toml_formatter::default_flags & ~toml::format_flags::allow_unicode_strings;
    std::ostringstream text;
    text << "# A station profile: kxb710 station --profile FILE\n"
         << toml::toml_formatter(table, kAsciiOnly) << "\n";
    return text.str();
}
