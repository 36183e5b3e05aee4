/*
 * Turns the image reader's findings into warning lines, at most one for each kind and in a fixed
 * order. FindingWarnings hands each kind with its verbs to AddWarning, which skips a kind without
 * lines and has LineList name the rest.
 */
#include "image_findings.h"

#include <cstdio>

namespace {

// "line 3" or "lines 3, 6, ..."; with the bytes sent: "line 4 as FF".
std::string LineList(const NotedLines& lines, bool withBytes) {
    std::string text = lines.count == 1 ? "line " : "lines ";
    for (std::size_t i = 0; i < lines.first.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(lines.first[i].number);
        if (withBytes) {
            char byte[8];
            std::snprintf(byte, sizeof byte, " as %02X", lines.first[i].byte);
            text += byte;
        }
    }
    if (lines.count > lines.first.size()) text += ", ...";
    return text;
}

// "Warning: 2 lines are <what> (lines 3, 6)", nothing for no lines.
void AddWarning(std::vector<std::string>& warnings, const NotedLines& lines,
                const std::string& singularVerb, const std::string& pluralVerb, const char* what,
                bool withBytes) {
    if (lines.count == 0) return;
    // The count ends with the verb, so `what` must bring its own leading space.
    const std::string counted =
        std::to_string(lines.count) +
        (lines.count == 1 ? " line " + singularVerb : " lines " + pluralVerb);
    warnings.push_back("Warning: " + counted + what + " (" + LineList(lines, withBytes) + ")");
}

}  // namespace

std::vector<std::string> FindingWarnings(const ImageFileFindings& findings) {
    std::vector<std::string> warnings;
    AddWarning(warnings, findings.notHex, "is", "are", " not a hex number and read as 00", false);
    AddWarning(warnings, findings.outOfRange, "is", "are",
               " outside 00..FF; one byte of each is sent", true);
    AddWarning(warnings, findings.zeroByte, "holds", "hold", " a zero byte", false);
    return warnings;
}
