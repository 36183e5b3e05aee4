/*
 * Keeps a block of live lines in place on a terminal while several devices print. Draw remembers
 * how many lines it wrote so that its next call can climb back over them; Warn either sets that
 * count to zero or holds its text until EndLive.
 */
#include "console_output.h"

#include "console_front.h"

void ConsoleOutput::Warn(const std::string& prefix, const std::string& text) {
    const std::string line = prefix + ConsoleText(text);
    if (live_ && !warnAtOnce_) {
        heldWarnings_.push_back(line);
        return;
    }
    PrintLine(stderr, line);
    // With the count at 0 the next Draw starts below the warning instead of climbing over it.
    drawnLines_ = 0;
}

void ConsoleOutput::Draw(const std::vector<std::string>& lines) {
    if (drawnLines_ > 0) std::fprintf(stderr, "\x1b[%zuA", drawnLines_);
    for (const std::string& line : lines) std::fprintf(stderr, "\r%s\x1b[K\n", line.c_str());
    std::fflush(stderr);
    drawnLines_ = lines.size();
}

void ConsoleOutput::EndLive() {
    live_ = false;
    for (const std::string& line : heldWarnings_) PrintLine(stderr, line);
    heldWarnings_.clear();
}

void ConsoleOutput::PrintLine(std::FILE* out, const std::string& line) {
    std::fputs(line.c_str(), out);
    if (line.empty() || line.back() != '\n') std::fputc('\n', out);
    std::fflush(out);
}

void DiagnosticLines::Add(const std::string& text) {
    pending_ += text;
    // After "ab\ncd" arrives, "ab" is printed with the prefix and "cd" stays pending until its own
    // line break comes.
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        ConsoleOutput::PrintLine(out_, prefix_ + pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
}
