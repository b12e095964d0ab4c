#pragma once
// Request records: Files of a repository read and written by path.
// Conventions and how a record is declared: records/requests.h.
#include <optional>
#include <string>

namespace lb {

// fs_read_repo_file, fs_delete_repo_file
struct RepoFileRequest {
    std::string repo_id;
    std::string path;
};

// fs_write_repo_file
struct RepoFileWriteRequest {
    std::string repo_id;
    std::string path;
    std::string content;
    std::optional<std::string> expected_sha;
};

// git_read_blob
struct RepoBlobRequest {
    std::string repo_id;
    std::string path;
    std::string revision;
};

// The records above with their fields, in declared order (records/requests.h).
#define LB_FILES_REQUESTS(X)                                                                           \
    X(RepoFileRequest, F(repo_id, Required), F(path, Required, Path))                                  \
    X(RepoFileWriteRequest, F(repo_id, Required), F(path, Required, Path), F(content, Required, Free), \
      F(expected_sha, Optional))                                                                       \
    X(RepoBlobRequest, F(repo_id, Required), F(path, Required, Path), F(revision, Required))

}  // namespace lb
