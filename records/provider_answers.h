#pragma once
// The hosting services' answers as the repository listings read them: our own model, only the keys
// the listings use; every other key of an answer is skipped. Each decoder takes one whole answer
// body and reads it in one pass, straight into the records, with the decoding rules of the requests
// (records/decode.h): a repeated known key or a missing required one fails, every record also reads
// in its array form. Unlike a request, an answer's keys count in the order written, so the first
// fault met is the one reported, and an unknown key's value is still read to check that it is JSON.
//
// The list of records, LB_PROVIDER_ANSWERS(X), has the form of the request lists (records/requests.h).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace lb {

struct GhOwner {
    std::string login;
};
struct GhRepo {
    std::uint64_t id = 0;
    std::string name;
    std::string full_name;
    std::string html_url;
    std::optional<std::string> clone_url;
    std::optional<std::string> ssh_url;
    std::optional<std::string> default_branch;
    std::optional<std::string> language;
    bool is_private = false;  // key `private`
    GhOwner owner;
};

struct GlNamespace {
    std::string path;
};
struct GlProject {
    std::uint64_t id = 0;
    std::string name;
    std::string path_with_namespace;
    std::string web_url;
    std::optional<std::string> http_url_to_repo;
    std::optional<std::string> ssh_url_to_repo;
    std::optional<std::string> default_branch;
    std::optional<std::string> visibility;
    std::optional<GlNamespace> namespace_;  // key `namespace`
};

struct BbWorkspace {
    std::string slug;
};
struct BbWorkspaceAccess {
    std::optional<BbWorkspace> workspace;
};
struct BbHref {
    std::string href;
};
struct BbCloneLink {
    std::string name;
    std::string href;
};
struct BbLinks {
    std::optional<BbHref> html;
    // Only the links a listing reads are kept: the first named "https" and the first named "ssh",
    // in their order. Every other link is read and checked all the same, then dropped.
    std::optional<std::vector<BbCloneLink>> clone;
};
struct BbMainBranch {
    std::string name;
};
struct BbRepo {
    std::string uuid;
    std::string name;
    std::string full_name;
    bool is_private = false;
    std::optional<BbLinks> links;
    std::optional<BbMainBranch> mainbranch;
};
template <class E>
struct BbPaginated {
    std::vector<E> values;
    std::optional<std::string> next;
};
using BbWorkspacePage = BbPaginated<BbWorkspaceAccess>;
using BbRepoPage = BbPaginated<BbRepo>;

struct AzProject {
    std::string name;
    std::optional<std::string> visibility;
};
struct AzRepo {
    std::string id;
    std::string name;
    AzProject project;
    std::optional<std::string> web_url;         // `webUrl`
    std::optional<std::string> remote_url;      // `remoteUrl`
    std::optional<std::string> ssh_url;         // `sshUrl`
    std::optional<std::string> default_branch;  // `defaultBranch`
    bool is_disabled = false;                   // `isDisabled`
};
struct AzList {
    std::vector<AzRepo> value;
};

// X(Type, "name in reasons", fields...); a record that another one holds comes before it.
#define LB_PROVIDER_ANSWERS(X)                                                                                  \
    X(GhOwner, "GhOwner", F(login, Required))                                                                   \
    X(GhRepo, "GhRepo", F(id, Required), F(name, Required), F(full_name, Required), F(html_url, Required),      \
      F(clone_url, Nullable), F(ssh_url, Nullable), F(default_branch, Nullable), F(language, Nullable),        \
      K("private", is_private, Required), F(owner, Required))                                                   \
    X(GlNamespace, "GlNamespace", F(path, Required))                                                            \
    X(GlProject, "GlProject", F(id, Required), F(name, Required), F(path_with_namespace, Required),             \
      F(web_url, Required), F(http_url_to_repo, Nullable), F(ssh_url_to_repo, Nullable),                       \
      F(default_branch, Nullable), F(visibility, Nullable), K("namespace", namespace_, Nullable))              \
    X(BbWorkspace, "BbWorkspace", F(slug, Required))                                                            \
    X(BbWorkspaceAccess, "BbWorkspaceAccess", F(workspace, Nullable))                                           \
    X(BbHref, "BbHref", F(href, Required))                                                                      \
    X(BbCloneLink, "BbCloneLink", F(name, Required), F(href, Required))                                         \
    X(BbLinks, "BbLinks", F(html, Nullable), F(clone, Nullable))                                                \
    X(BbMainBranch, "BbMainBranch", F(name, Required))                                                          \
    X(BbRepo, "BbRepo", F(uuid, Required), F(name, Required), F(full_name, Required), F(is_private, Required), \
      F(links, Nullable), F(mainbranch, Nullable))                                                              \
    X(BbWorkspacePage, "BbPaginated", F(values, Required), F(next, Optional))                                   \
    X(BbRepoPage, "BbPaginated", F(values, Required), F(next, Optional))                                        \
    X(AzProject, "AzProject", F(name, Required), F(visibility, Optional))                                       \
    X(AzRepo, "AzRepo", F(id, Required), F(name, Required), F(project, Required), K("webUrl", web_url, Optional), \
      K("remoteUrl", remote_url, Optional), K("sshUrl", ssh_url, Optional),                                     \
      K("defaultBranch", default_branch, Optional), K("isDisabled", is_disabled, Default))                      \
    X(AzList, "AzList", F(value, Required))

// The failure is the decoder's reason ("missing field `name`", "trailing characters", ...).
Expected<std::vector<GhRepo>, std::string> decode_github_page(std::string_view body);
Expected<std::vector<GlProject>, std::string> decode_gitlab_page(std::string_view body);
Expected<BbWorkspacePage, std::string> decode_bitbucket_workspaces(std::string_view body);
Expected<BbRepoPage, std::string> decode_bitbucket_repos(std::string_view body);
Expected<AzList, std::string> decode_azure_list(std::string_view body);

// The same decoding, each record of the body's list handed to `each` as soon as it has been read
// instead of being kept in the list (`values`, `value`), which stays empty: a page of a hundred
// thousand small records costs one of them at a time. The body is still read to its end and
// checked whole, so a failure can come after records were handed over: they belong to a body that
// failed, and the caller drops them.
//
// A text longer than `text_limit` bytes is read and checked to its end all the same, but kept only
// in part: more than `text_limit` bytes of its start, so that it still shows as longer. A caller
// that keeps no text that long then never holds one, however large the page. (Keys are cut alike,
// but never below 256 bytes, more than any key of these records.)
template <class R>
using EachRecord = std::function<void(R&&)>;
inline constexpr std::size_t kWholeTexts = static_cast<std::size_t>(-1);
Expected<void, std::string> decode_github_page(std::string_view body, const EachRecord<GhRepo>& each,
                                               std::size_t text_limit = kWholeTexts);
Expected<void, std::string> decode_gitlab_page(std::string_view body, const EachRecord<GlProject>& each,
                                               std::size_t text_limit = kWholeTexts);
Expected<BbWorkspacePage, std::string> decode_bitbucket_workspaces(std::string_view body,
                                                                   const EachRecord<BbWorkspaceAccess>& each,
                                                                   std::size_t text_limit = kWholeTexts);
Expected<BbRepoPage, std::string> decode_bitbucket_repos(std::string_view body,
                                                         const EachRecord<BbRepo>& each,
                                                         std::size_t text_limit = kWholeTexts);
Expected<AzList, std::string> decode_azure_list(std::string_view body, const EachRecord<AzRepo>& each,
                                                std::size_t text_limit = kWholeTexts);

}  // namespace lb
