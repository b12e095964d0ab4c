#include "src/git/commit/commit_args.h"

#include "src/git/process/guard.h"
#include "src/git/process/parsers.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

bool contains_any(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != s.npos;
}

bool contains_unicode_space(std::string_view s) {
    std::size_t pos, len;
    return find_unicode_space(s, pos, len);
}

}  // namespace

bool is_valid_co_author(std::string_view text) {
    auto split = text.find(" <");
    if (split == text.npos) return false;
    std::string_view name = text.substr(0, split);
    std::string_view rest = text.substr(split + 2);
    if (rest.empty() || text.back() != '>') return false;
    // The final ">" belongs to the text and lies inside `rest`, which is not empty.
    std::string_view address = rest.substr(0, rest.size() - 1);
    if (trim_unicode(name).empty() || contains_any(name, "<>\n\r")) return false;
    if (trim_unicode(name).size() != name.size()) return false;
    if (address.empty() || contains_any(address, "<>\n\r") || contains_unicode_space(address)) return false;
    return address.find('@') != address.npos;
}

Result<GitArgs> build_commit_args(bool amend, bool no_verify, const std::vector<std::string>& co_authors) {
    // A message of any length: one argument is capped at 128 KiB by the kernel.
    GitArgs args{"commit", "-F", "-"};
    args.add_if(amend, "--amend").add_if(no_verify, "--no-verify");
    std::string trailer;
    for (const auto& raw : co_authors) {
        // Git takes its own white space off a trailer's value itself; white space of another kind
        // around the name the check refuses.
        std::string_view co = trim_git_space(raw);
        if (!is_valid_co_author(co)) {
            return invalid_argument_error("co-author must be \"Name <email>\": " + std::string(co));
        }
        trailer.assign("Co-authored-by: ").append(co);
        args.option("--trailer=", trailer);
    }
    return args;
}

std::string commit_message_input(std::string_view message) {
    std::string input;
    input.reserve(message.size() + 1);
    input.append(message).push_back('\n');
    return input;
}

GitArgs commit_readback_args() {
    auto args = build_log_args(1, 0, false);
    // "--" keeps a work-tree file named HEAD from making the revision ambiguous.
    args.add("HEAD").end_of_options();
    return args;
}

}  // namespace lb
