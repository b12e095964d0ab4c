// The exec lines an interactive rebase of ours puts around a step that gets a new message.
#include "src/git/state/rebase_steps.h"

#include <algorithm>

#include "src/git/process/text.h"

namespace lb {

namespace {

// What the shell expands to the path of `file` in the folder `folder`: Git names it, relative to
// the working tree's top, where the line runs.
std::string git_path_in_shell(std::string_view folder, std::string_view file) {
    std::string path(folder);
    path += '/';
    path += file;
    return "\"$(git rev-parse --git-path " + shell_single_quote(path) + ")\"";
}

}  // namespace

std::string rebase_message_file(std::size_t n) {
    return "msg-" + std::to_string(n);
}

std::string rebase_message_base_file(std::size_t n) {
    return rebase_message_file(n) + ".base";
}

std::string rebase_message_done_file(std::size_t n) {
    return rebase_message_file(n) + ".done";
}

std::string shell_single_quote(std::string_view text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    q += '\'';
    return q;
}

std::string rebase_base_line(std::string_view folder, std::size_t n) {
    return "exec git rev-parse --verify HEAD >" + git_path_in_shell(folder, rebase_message_base_file(n));
}

std::string rebase_amend_line(std::string_view folder, std::size_t n) {
    // HEAD's parent is read quietly: a root commit has none, and then the step made no commit on
    // the one it started from. The message file itself stays, for a rebase stopped later on.
    std::string line = "exec m=" + git_path_in_shell(folder, rebase_message_file(n));
    line +=
        " && if [ -f \"$m\" ] && [ ! -e \"$m.done\" ] && [ -s \"$m.base\" ]"
        " && [ \"$(git rev-parse -q --verify HEAD^)\" = \"$(cat \"$m.base\")\" ]; then ";
    line += "git";
    for (const Lit arg : kRebaseAmendArgs) {
        line += ' ';
        line += arg.view();
    }
    line += " \"$m\"; fi && git rev-parse --verify HEAD >\"$m.done\"";
    return line;
}

std::optional<RebaseMessageLine> rebase_message_line(std::string_view line, std::string_view folder) {
    line = trim_unicode(line);
    if (!line.starts_with("exec ")) return std::nullopt;
    // The number follows the folder's name in the line; the whole line must then be what this
    // program writes for it.
    constexpr std::string_view kFile = "/msg-";
    const auto at = line.find(kFile);
    if (at == std::string_view::npos) return std::nullopt;
    const auto digits = line.substr(at + kFile.size());
    const auto end = std::min(digits.find_first_not_of("0123456789"), digits.size());
    const auto n = parse_u32(digits.substr(0, end));
    if (!n || end > 9) return std::nullopt;
    if (line == rebase_base_line(folder, *n)) return RebaseMessageLine{RebaseMessageLine::Kind::Base, *n};
    if (line == rebase_amend_line(folder, *n)) return RebaseMessageLine{RebaseMessageLine::Kind::Amend, *n};
    return std::nullopt;
}

}  // namespace lb
