// The splitter of a user's tool command line: its quoting, its refusals and where placeholders go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/git/merge/tool_command_line.h"

namespace lb {
namespace {

using Words = std::vector<std::string>;

// The values are picked to show mistakes in the order of work. Two of them hold a space, so a line
// filled before it is split would yield one argument too many, and the value of {old} holds the
// text "{path}", so a second pass over inserted text would change it.
const Placeholder kPairs[] = {
    {"{repo}", "/r/my repo"},
    {"{path}", "a b.txt"},
    {"{old}", "/t/old-a {path}"},
};

// Lays the result out as one list with the program first. A refusal becomes the single word
// "<refused>", which no case expects, so a line refused by surprise fails its comparison and the
// result is not read.
Words split(std::string_view text) {
    auto r = split_command_line(text, kPairs);
    if (!r) return {"<refused>"};
    Words w{r->program};
    w.insert(w.end(), r->args.begin(), r->args.end());
    return w;
}

// A backslash escapes just a double quote, and just inside double quotes: "say \"hi\"" loses its
// two backslashes, while "a\\b" and "\x" keep theirs, as do single quoted and bare words.
TEST(ToolCommandLine, SplitsQuotesAndFillsPlaceholdersIntoSingleArguments) {
    // Quotes group characters without ending a word, so a"b c"d is the one word "ab cd", and an
    // empty pair of quotes still makes an argument. Blanks that separate words include the
    // no-break, ideographic and em spaces.
    const struct {
        std::string_view text;
        Words want;
    } cases[] = {
        {"tool {path}", {"tool", "a b.txt"}},
        {"tool \"{path}\"", {"tool", "a b.txt"}},
        {R"("C:\Program Files\Tool\t.exe" x)", {R"(C:\Program Files\Tool\t.exe)", "x"}},
        {R"(t "say \"hi\"")", {"t", "say \"hi\""}},
        {R"(t 'say \"hi\"')", {"t", R"(say \"hi\")"}},
        {R"(t "a\\b" "\x")", {"t", R"(a\\b)", R"(\x)"}},
        {R"(t a\b)", {"t", R"(a\b)"}},
        {"t a\"b c\"d", {"t", "ab cd"}},
        {"t '&;<>`|$(x)' \"&;<>`|$(x)\"", {"t", "&;<>`|$(x)", "&;<>`|$(x)"}},
        {"t $HOME $ x$", {"t", "$HOME", "$", "x$"}},
        {"t \"\"", {"t", ""}},
        {"t '' x", {"t", "", "x"}},
        {" \t t \t  x  ", {"t", "x"}},
        {"t\u00a0x\u3000y\u2003z", {"t", "x", "y", "z"}},
        {"t --file={path}:{path}", {"t", "--file=a b.txt:a b.txt"}},
        {"t {old}", {"t", "/t/old-a {path}"}},
        {"t {PATH} {nope} { {", {"t", "{PATH}", "{nope}", "{", "{"}},
        {"t {repo}/{path}", {"t", "/r/my repo/a b.txt"}},
        // The program is taken as written: a value never becomes the program.
        {"{path} --version", {"{path}", "--version"}},
        {"'{repo}/bin/t' x", {"{repo}/bin/t", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text), c.want) << c.text;
}

// Quotes shield operators such as & and |, but not a carriage return or a NUL, which are refused
// inside quotes too. In "a\\" the second backslash escapes the closing quote, which leaves the
// quote open.
TEST(ToolCommandLine, RefusesShellFeaturesOpenQuotesAndEmptyLines) {
    using E = CommandLineError;
    // The case with a NUL states its length because a view built from the literal alone would end
    // at that byte.
    const struct {
        std::string_view text;
        E want;
    } cases[] = {
        {"t a&b", E::ShellOperators},      {"t a;b", E::ShellOperators},
        {"t <in", E::ShellOperators},      {"t >out", E::ShellOperators},
        {"t `id`", E::ShellOperators},     {"t | u", E::ShellOperators},
        {"t $(id)", E::ShellOperators},    {"t\nu", E::ShellOperators},
        {"t \"a\rb\"", E::ShellOperators}, {std::string_view("t 'a\0b'", 8), E::ShellOperators},
        // An operator before the end wins over a quote left open after it.
        {"t | 'x", E::ShellOperators},     {"t 'x", E::UnclosedQuote},
        {"t \"x", E::UnclosedQuote},       {R"(t "a\\")", E::UnclosedQuote},
        {"", E::Empty},                    {"   ", E::Empty},
        {"\"\" x", E::Empty},              {"''", E::Empty},
    };
    for (const auto& c : cases) {
        auto r = split_command_line(c.text, kPairs);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.want) << c.text;
    }
}

TEST(ToolCommandLine, SubstitutionInsertsValuesOnceAndKeepsOtherBraces) {
    // The first pair in order wins where two names start at one place.
    const Placeholder pairs[] = {{"{a}", "{b}"}, {"{b}", "B"}, {"{a", "X"}, {"{ab}", "never"}};
    // Read from the left: {a} gives "{b}", which is not looked at again; {b} gives "B"; at {ab}
    // the pair "{a" matches before "{ab}" is tried and gives "X", leaving "b}" as text. The
    // unknown {c} and the lone brace stay.
    EXPECT_EQ(substitute_placeholders("{a}{b}{ab}x{c}{", pairs), "{b}BXb}x{c}{");
    EXPECT_EQ(substitute_placeholders("", pairs), "");
}

// A leading dash would let a tool take the file name for an option, so "./" goes in front. A dash
// further along the path needs nothing, and shell syntax in a name is left as it is.
TEST(ToolCommandLine, PathValueStartingWithDashNamesTheFile) {
    EXPECT_EQ(path_placeholder_value("-rf"), "./-rf");
    EXPECT_EQ(path_placeholder_value("--version"), "./--version");
    EXPECT_EQ(path_placeholder_value("d/-x"), "d/-x");
    EXPECT_EQ(path_placeholder_value("$(touch x)"), "$(touch x)");
}

TEST(ToolCommandLine, RefusalsReadAsEachToolSaysThem) {
    const auto merge = command_line_refusal(CommandLineError::ShellOperators, ToolKind::MergeTool, "r1");
    EXPECT_EQ(merge.message, "custom merge tool command must not contain shell operators");
    EXPECT_EQ(merge.code, ErrorCode::InvalidArgument);
    EXPECT_EQ(merge.repo_id, "r1");
    EXPECT_EQ(command_line_refusal(CommandLineError::UnclosedQuote, ToolKind::DiffTool, "r").message,
              "custom diff tool command has an unclosed quote");
    EXPECT_EQ(command_line_refusal(CommandLineError::Empty, ToolKind::DiffTool, "r").message,
              "custom diff tool command is empty");
}

}  // namespace
}  // namespace lb
