#pragma once
// The reference listings of the branches area (branch --format, tag -l --format, for-each-ref):
// each format text and its reader come from one field table (ref_listing.cpp). Pure functions
// over Git's output; nothing fails, a field of another shape reads as its default.
//
// Names are taken from the full reference name less its namespace ("refs/heads/", "refs/tags/",
// "refs/remotes/"), never from Git's short form: `refname:short` turns a branch "v2.0" beside a tag
// "v2.0" into "heads/v2.0", a name that no longer names the branch.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_branches.h"

namespace lb {

// `full` less "refs/heads/", "refs/tags/" or "refs/remotes/"; anything else unchanged (the
// description Git lists for a detached HEAD).
std::string_view ref_display_name(std::string_view full);

// A listing read piece by piece as Git writes it: `feed` each piece, then `finish`. Made for
// BranchInfo and TagInfo.
template <class Info>
class RefListingStream {
  public:
    explicit RefListingStream(std::function<void(Info&&)> emit);
    ~RefListingStream();
    RefListingStream(const RefListingStream&) = delete;
    RefListingStream& operator=(const RefListingStream&) = delete;
    void feed(std::string_view piece);
    void finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- git branch --format ----

std::string branch_list_format();
// One record per listed branch, in output order. A remote's HEAD alias
// (refs/remotes/<remote>/HEAD) is not a branch and is left out.
std::vector<BranchInfo> parse_branch_list(std::string_view out);
// The same reading piece by piece as Git writes the listing (GitCall::on_stdout): each branch is
// handed to `emit` as soon as its record is whole, and the output is never held.
using BranchListStream = RefListingStream<BranchInfo>;
// The `name` of the first current record, or the empty text.
std::string current_branch_name(const std::vector<BranchInfo>& branches);

// ---- git tag -l --format ----

std::string tag_list_format();
// One tag per record in output order; records with an empty name are skipped.
std::vector<TagInfo> parse_tag_list(std::string_view out);
// The same reading piece by piece, as BranchListStream.
using TagListStream = RefListingStream<TagInfo>;

// ---- git for-each-ref refs/heads (cleanup candidates) ----

// Name, committer date and upstream of each local branch.
std::string cleanup_branches_format();
// The name alone (the branches merged into the base).
std::string branch_names_format();
// Candidates from the two listings and the checked-out branch (trimmed by the caller); the base
// and the current branch are left out.
std::vector<CleanupCandidate> parse_cleanup_candidates(std::string_view branches_out,
                                                       std::string_view merged_out, std::string_view current,
                                                       std::string_view base);

}  // namespace lb
