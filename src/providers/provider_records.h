/*
 * Plain value types that own their strings, filled by one decoder per kind of answer; the texts
 * stay valid after the body is gone. An optional member is none when the service sends null, so
 * test it before use. The outermost types follow the bodies: a bare vector for GitHub and GitLab,
 * an object around the list for Bitbucket and Azure DevOps.
 */
#pragma once
// Our own model of the hosting services' answers: only the keys the listings use; every other key
// of an answer is skipped. Each decoder takes one whole answer body.
#include <cstdint>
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
// The workspace itself may be none, so an entry does not promise a slug.
struct BbWorkspaceAccess {
    std::optional<BbWorkspace> workspace;
};
struct BbHref {
    std::string href;
};
// One entry of a list, not a keyed object: the wanted link is found by comparing name.
struct BbCloneLink {
    std::string name;
    std::string href;
};
// Reaching a web address takes two checks, first BbRepo::links and then html. A clone list can be
// none or present and empty.
struct BbLinks {
    std::optional<BbHref> html;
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
    // The entries of this one page, not of the whole listing.
    std::vector<E> values;
    // The next page's address as the service wrote it; none when it is null.
    std::optional<std::string> next;
};

struct AzProject {
    std::string name;
    std::optional<std::string> visibility;
};
struct AzRepo {
    std::string id;
    std::string name;
    AzProject project;
    // Members differ from their keys in spelling here, so a rename must leave the key text in the
    // decoder's table alone.
    std::optional<std::string> web_url;         // `webUrl`
    std::optional<std::string> remote_url;      // `remoteUrl`
    std::optional<std::string> ssh_url;         // `sshUrl`
    std::optional<std::string> default_branch;  // `defaultBranch`
    bool is_disabled = false;                   // `isDisabled`
};
struct AzList {
    std::vector<AzRepo> value;
};

// The failure is the decoder's reason ("missing field `name`", "trailing characters", ...).
Expected<std::vector<GhRepo>, std::string> decode_github_page(std::string_view body);
Expected<std::vector<GlProject>, std::string> decode_gitlab_page(std::string_view body);
Expected<BbPaginated<BbWorkspaceAccess>, std::string> decode_bitbucket_workspaces(std::string_view body);
Expected<BbPaginated<BbRepo>, std::string> decode_bitbucket_repos(std::string_view body);
Expected<AzList, std::string> decode_azure_list(std::string_view body);

}  // namespace lb
