#pragma once
// Tags: the listing's argument list and parser, and the argument list of tag creation.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_branches.h"
#include "records/error.h"

namespace lb {

// NUL-separated for the same reason as the branch listing: a tag message may contain any printable
// character, and a separator inside it would let the message forge the tagger fields.
inline constexpr std::string_view kTagListFormat =
    "%(refname:short)%00%(objectname:short)%00%(objecttype)%00%(subject)%00%(taggername)%00%(taggeremail)%00"
    "%(creatordate:unix)";

// "tag" "-l" "--format" <format>.
std::vector<std::string> build_tag_list_args();

// One tag per readable line, in output order; blank lines and lines with an empty name are skipped.
std::vector<TagInfo> parse_tag_list(std::string_view out);
std::optional<TagInfo> parse_tag_line(std::string_view line);

// The argument list of `git_tag_create` from the untrimmed request values, or the validation error.
// A message makes the tag annotated whatever `annotated` says.
struct TagCreateArgs {
    std::vector<std::string> args;
    std::optional<GitCommandError> error;
};
TagCreateArgs build_tag_create_args(std::string_view name, const std::optional<std::string>& ref,
                                    const std::optional<std::string>& message, bool annotated);

}  // namespace lb
