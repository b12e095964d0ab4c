#pragma once
// The two exec lines an interactive rebase of ours puts around a step that gets a new message, and
// the files they keep in the rebase message folder (conflict_state.h), one set per message n:
//
//   exec <HEAD into msg-n.base>           before the step: the commit the step starts from
//   pick <commit>                         (or edit; the fixups of its chain follow)
//   exec <amend HEAD with msg-n when msg-n.done is not there and HEAD's parent is msg-n.base;
//         then HEAD into msg-n.done>
//
// So the message goes onto the commit its step made, and onto nothing when the step made none
// (HEAD is still the commit it started from: Git dropped it, or the user threw it away) or when the
// user's own commits came after it at a stop. "msg-n.done" also says where the amend line left HEAD,
// which is where the next step starts; the program writes it too where the message was placed
// (or judged to go nowhere) at a stop, so that the amend line then leaves HEAD alone.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "src/git/process/args.h"

namespace lb {

// The name of the rebase message folder in the Git folder.
inline constexpr char kRebaseMessageFolderName[] = "larchbow-rebase";

// The files of message `n` in that folder: the message, the commit its step starts from, and HEAD
// once the message is placed or judged to go nowhere.
std::string rebase_message_file(std::size_t n);
std::string rebase_message_base_file(std::size_t n);
std::string rebase_message_done_file(std::size_t n);

// `text` in single quotes for the shell, each "'" written as "'\''".
std::string shell_single_quote(std::string_view text);

// The lines for message `n`, the files named through `folder` (a name relative to the Git folder,
// quoted for the shell here): the shell finds them when the line runs, so the repository's own
// location never enters the todo.
std::string rebase_base_line(std::string_view folder, std::size_t n);
std::string rebase_amend_line(std::string_view folder, std::size_t n);

// Git's amend of HEAD's message with a message file of that folder, as the amend line runs it
// (and the program where it places a message itself): these arguments, then the file.
inline constexpr Lit kRebaseAmendArgs[] = {
    "commit", "--amend", "--no-verify", "--allow-empty", "--cleanup=whitespace", "-F"};

// Which of the two lines `line` is (blanks around it taken off), for the folder `folder`, and of
// which message; none for any other line.
struct RebaseMessageLine {
    enum class Kind : bool { Base, Amend } kind;
    std::size_t n = 0;
};
std::optional<RebaseMessageLine> rebase_message_line(std::string_view line,
                                                     std::string_view folder = kRebaseMessageFolderName);

}  // namespace lb
