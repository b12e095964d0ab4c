#pragma once
// The command line a user sets for a merge or diff tool, taken apart without a shell: a small,
// fixed quoting syntax, shell features refused, placeholders filled in after splitting so that a
// value is always one argument, whatever blanks or quotes it holds.
//
//   Placeholder p[] = {{"{repo}", repo_text}, {"{path}", path_value("-rf")}};   // "./-rf"
//   auto split = split_command_line(R"(meld "{path}")", p);
//   if (!split) return command_line_refusal(split.error(), ToolKind::MergeTool, repo_id);
//
// The program word is taken as written: no placeholder is filled into it, so no value (a file of
// the repository, say) can become the program.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"
#include "records/result.h"

namespace lb {

enum class CommandLineError : std::uint8_t {
    ShellOperators,  // also NUL, LF or CR anywhere
    UnclosedQuote,
    Empty,
};

enum class ToolKind : std::uint8_t { MergeTool, DiffTool };

struct Placeholder {
    std::string_view name;  // braces included: "{path}"
    std::string value;
};

struct ToolCommand {
    std::string program;  // never empty
    std::vector<std::string> args;
};

Expected<ToolCommand, CommandLineError> split_command_line(std::string_view text,
                                                           std::span<const Placeholder> pairs);

// `s` with every occurrence of a placeholder name replaced by its value; the first name (in the
// pairs' order) that matches at a position wins, and an inserted value is never searched again.
std::string substitute_placeholders(std::string_view s, std::span<const Placeholder> pairs);

// The value of {path}: a repository-relative path that begins with "-" is given as "./" and the
// path, so that it names the file and is never read as an option of the tool.
std::string path_placeholder_value(std::string_view rel);

// The refusal as the tool's invalid_argument error, with `repo_id`.
GitCommandError command_line_refusal(CommandLineError e, ToolKind tool, std::string_view repo_id);

}  // namespace lb
