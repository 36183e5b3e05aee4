#include "conninfo.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Where a password stands in the text: [first, first + size).
struct Span {
    std::size_t first;
    std::size_t size;
};

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoded as libpq decodes a URI's parts; a broken escape stays as it is.
std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

bool IsUri(std::string_view text) {
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

// The passwords of a URI: its "user:password@" and each query parameter
// whose name decodes to "password".
std::vector<Span> UriPasswords(std::string_view uri) {
    std::vector<Span> spans;
    const std::size_t start = uri.find("://") + 3;
    // libpq ends the user's part at the first '@', unless a '/' comes first.
    const std::size_t end = uri.find_first_of("@/", start);
    if (end != std::string_view::npos && uri[end] == '@') {
        const std::size_t colon = uri.find(':', start);
        if (colon < end) spans.push_back({colon + 1, end - colon - 1});
    }
    const std::size_t query = uri.find('?', start);
    for (std::size_t at = query; at != std::string_view::npos && at < uri.size();) {
        const std::size_t from = at + 1;
        const std::size_t next = uri.find('&', from);
        const std::size_t stop = next == std::string_view::npos ? uri.size() : next;
        const std::size_t equals = uri.find('=', from);
        if (equals < stop && PercentDecoded(uri.substr(from, equals - from)) == "password") {
            spans.push_back({equals + 1, stop - equals - 1});
        }
        at = next;
    }
    return spans;
}

// The values of the "password" keyword in a keyword=value string, read as
// libpq reads it: values end at white space, or are 'quoted' with \ escapes.
std::vector<Span> KeywordPasswords(std::string_view text) {
    std::vector<Span> spans;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsSpace(text[at])) ++at;
        const std::size_t keyFirst = at;
        while (at < text.size() && text[at] != '=' && !IsSpace(text[at])) ++at;
        const std::string_view key = text.substr(keyFirst, at - keyFirst);
        while (at < text.size() && IsSpace(text[at])) ++at;
        if (at >= text.size() || text[at] != '=') continue;
        ++at;
        while (at < text.size() && IsSpace(text[at])) ++at;
        const std::size_t valueFirst = at;
        if (at < text.size() && text[at] == '\'') {
            for (++at; at < text.size() && text[at] != '\''; ++at) {
                if (text[at] == '\\') ++at;
            }
            if (at < text.size()) ++at;
        } else {
            for (; at < text.size() && !IsSpace(text[at]); ++at) {
                if (text[at] == '\\') ++at;
            }
        }
        at = std::min(at, text.size());
        if (key == "password" && at > valueFirst) spans.push_back({valueFirst, at - valueFirst});
    }
    return spans;
}

std::vector<Span> PasswordSpans(std::string_view conninfo) {
    return IsUri(conninfo) ? UriPasswords(conninfo) : KeywordPasswords(conninfo);
}

// The password libpq reads from the string; empty when it holds none or
// libpq cannot read it (*readable then false).
std::string ParsedPassword(const std::string& conninfo, bool* readable) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    PQfreemem(error);
    *readable = options != nullptr;
    std::string password;
    for (const PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val) password = option->val;
    }
    PQconninfoFree(options);
    return password;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

constexpr char kHidden[] = "********";

}  // namespace

bool HoldsPassword(const std::string& conninfo) {
    bool readable = false;
    const std::string password = ParsedPassword(conninfo, &readable);
    return readable ? !password.empty() : !PasswordSpans(conninfo).empty();
}

std::string WithoutPassword(const std::string& text, const std::string& conninfo) {
    // The string itself first, so that a message that quotes it whole still
    // reads as the string, its passwords hidden.
    std::string hiddenConninfo = conninfo;
    std::vector<std::string> secrets;
    const std::vector<Span> spans = PasswordSpans(conninfo);
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        const std::string secret = conninfo.substr(span->first, span->size);
        secrets.push_back(secret);
        secrets.push_back(PercentDecoded(secret));
        hiddenConninfo.replace(span->first, span->size, kHidden);
    }
    bool readable = false;
    secrets.push_back(ParsedPassword(conninfo, &readable));
    std::string hidden = text;
    if (!spans.empty()) ReplaceAll(hidden, conninfo, hiddenConninfo);
    for (const std::string& secret : secrets) ReplaceAll(hidden, secret, kHidden);
    return hidden;
}

void HidePasswordsInArguments(int argc, char** argv) {
    constexpr std::string_view kOption = "--server";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        char* value = nullptr;
        if (argument == kOption && i + 1 < argc) {
            value = argv[++i];
        } else if (argument.starts_with(kOption) && argument.size() > kOption.size() &&
                   argument[kOption.size()] == '=') {
            value = argv[i] + kOption.size() + 1;
        }
        if (!value) continue;
        for (const Span& span : PasswordSpans(value))
            std::memset(value + span.first, '*', span.size);
    }
}
