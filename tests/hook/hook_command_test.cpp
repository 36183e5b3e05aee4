// A hook command's text split into its program and arguments, and the
// arguments joined again into a Windows command line.
#include "hook_command.h"

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

// Only texts that must be accepted belong here; the loop stops the test at the first one refused.
struct SplitCase {
    const char* text;
    Words words;  // the program first
};

// Quotes group but do not end a word, so a"b c"d gives the one word ab cd, and "" alone gives an
// empty word. Nothing else is special: a backslash before a blank stays in its word and the blank
// still splits, and $, ~, * and backquotes pass through unexpanded.
TEST(SplitHookCommand, SplitsOnBlanksAndGroupsByQuotes) {
    const SplitCase cases[] = {
        {"label", {"label"}},
        {"  print-label \t--copies  2 ", {"print-label", "--copies", "2"}},
        {R"(C:\Tools\label.exe "C:\Labels\board 7.lbl")",
         {R"(C:\Tools\label.exe)", R"(C:\Labels\board 7.lbl)"}},
        {R"("/opt/line tools/lamp" green)", {"/opt/line tools/lamp", "green"}},
        {R"(upload "" last)", {"upload", "", "last"}},
        {R"(upload "")", {"upload", ""}},
        {R"(join a"b c"d e""f)", {"join", "ab cd", "ef"}},
        {"tab\t\"quoted\ttab\"", {"tab", "quoted\ttab"}},
        {R"(sh $HOME ~/x *.txt `id` a\ b)", {"sh", "$HOME", "~/x", "*.txt", "`id`", R"(a\)", "b"}},
        {"grüße ✓", {"grüße", "✓"}},
    };
    for (const SplitCase& c : cases) {
        HookCommand command;
        std::string refusal;
        ASSERT_TRUE(SplitHookCommand(c.text, &command, &refusal)) << c.text << ": " << refusal;
        // With the program put back in front, one comparison also catches a lost empty argument or
        // a program left among the arguments.
        Words words{command.program};
        words.insert(words.end(), command.arguments.begin(), command.arguments.end());
        EXPECT_EQ(words, c.words) << c.text;
        EXPECT_EQ(command.baseFolder, "") << c.text;
    }
}

// Blank text has no word at all, while "" is a word, so it gets a refusal of its own as an empty
// program name.
TEST(SplitHookCommand, RefusesTextWithoutAProgramOrWithAnOpenQuote) {
    const struct {
        const char* text;
        // Part of the message, so the wording around it may change.
        const char* refusal;
    } cases[] = {
        {"", "names no program"},
        {" \t ", "names no program"},
        {R"(label "board 7)", "quote in the hook command is not closed"},
        {R"(label a"b)", "quote in the hook command is not closed"},
        {R"("" label)", "program name is empty"},
    };
    for (const auto& c : cases) {
        HookCommand command;
        std::string refusal;
        EXPECT_FALSE(SplitHookCommand(c.text, &command, &refusal)) << c.text;
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.text << ": " << refusal;
    }
}

TEST(WindowsCommandLine, QuotesWhatTheCRuntimeWouldSplitOrUnescape) {
    const struct {
        Words arguments;
        const char* line;
    } cases[] = {
        {{"label.exe", "--copies", "2"}, R"(label.exe --copies 2)"},
        {{R"(C:\Tools\label.exe)", R"(\\server\share\)"}, R"(C:\Tools\label.exe \\server\share\)"},
        {{R"(C:\Program Files\Line\lamp.exe)", "board 7"},
         R"("C:\Program Files\Line\lamp.exe" "board 7")"},
        {{"a", "", "b"}, R"(a "" b)"},
        {{"tab\there"}, "\"tab\there\""},
        {{R"(say "hi")"}, R"("say \"hi\"")"},
        {{R"(a\"b)"}, R"("a\\\"b")"},
        {{R"(C:\Labels\board 7\)"}, R"("C:\Labels\board 7\\")"},
        {{R"(two\\ slashes\\)"}, R"("two\\ slashes\\\\")"},
        {{"grüße ✓"}, "\"grüße ✓\""},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowsCommandLine(c.arguments), c.line) << c.line;
}

}  // namespace
