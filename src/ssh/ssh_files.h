#pragma once
// The user's SSH folder and its files: where the folder is, how a path the interface names is
// confined to it, and how a file there is read and replaced.
//
// Every path is resolved to its folder's canonical form and that folder is opened component by
// component without following links, so the file is reached from a descriptor of the folder that
// was checked, never by its name again. Only regular files are read, at most kMaxSshFileBytes, and
// opening never waits on a FIFO. A file is replaced through a new file in its own folder with the
// permissions asked for (0600 unless the caller says otherwise; never writable by group or others),
// synced and renamed over it.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/decode.h"
#include "records/requests_ssh.h"
#include "records/result.h"
#include "src/base/files.h"
#include "src/git/process/ssh_host_lookup.h"

namespace lb {

// Whether `p` is `root` or lies below it, compared by whole components.
bool path_within(const std::filesystem::path& p, const std::filesystem::path& root);

// Makes `dir` and every missing folder above it, each 0700: 0, or the errno of the first failure.
int make_private_folders(const std::filesystem::path& dir);

// ssh_directory() as text; ".ssh" when no home folder is known (the commands then refuse every path).
std::string ssh_dir_path();

// "~" and "~/..." read against the home folder (the SSH folder's parent), the text trimmed of
// Unicode white space; anything else (also "~\\x" and "~user/x") as written.
std::filesystem::path expand_tilde(std::string_view text);

// The names no command writes, in any ASCII letter case: rc, config, environment,
// authorized_keys, authorized_keys2, and every name beginning with known_hosts (ssh trusts the
// host keys in any of them).
bool is_protected_ssh_file(std::string_view name);

// A file inside the SSH folder: its canonical folder, opened, and its name as the caller spelled it.
struct SshPlace {
    UniqueFd dir;
    std::filesystem::path ssh_canonical;
    std::filesystem::path parent;  // canonical
    std::string name;
    // When the name is a link: its canonical target, which lies inside the SSH folder.
    std::optional<std::filesystem::path> link_target;
    std::filesystem::path resolved() const { return parent / name; }
};

// Confines `candidate` (absolute, beginning with `ssh_dir` component by component, no "..") to the
// SSH folder, following links only where they stay inside it; with `create`, missing folders on the
// way are made (0700). Messages: "{candidate} is outside {ssh_dir}", "{path}: {reason}",
// "mkdir {path}: {reason}".
TextResult<SshPlace> resolve_in_ssh_dir(const std::filesystem::path& ssh_dir, const std::filesystem::path& candidate,
                                        bool create);

// The folder at canonical `path`, opened one component at a time, none of them a link.
TextResult<UniqueFd> open_canonical_dir(const std::filesystem::path& path);

// Replaces `name` in the folder `dirfd` with `contents`: a new file ".tmp" + six random letters or
// digits made there with `mode`, synced, renamed over the name (a link there is replaced, not
// followed) and the folder synced. Messages "write {target}: {reason}"; the target is left as it was.
TextResult<void> write_file_atomically(int dirfd, const std::filesystem::path& target, std::string_view contents,
                                       mode_t mode);

// Whether `contents` holds a private key's armour: a "-----BEGIN ... PRIVATE KEY-----" line (PEM,
// PKCS#8, OpenSSH), a "---- BEGIN ... PRIVATE KEY ----" line (SSH2) or PuTTY's
// "PuTTY-User-Key-File-" header. Public armours ("---- BEGIN SSH2 PUBLIC KEY ----") are not.
bool holds_private_key(std::string_view contents);

// ssh_read_text_file: the text of a file of the SSH folder, or of a ".pub" file anywhere (an
// absolute path to a regular file).
TextResult<std::string> ssh_read_text_file(PathText path);

// ssh_write_text_file. An existing file is replaced by no other content; one written with its
// own content again keeps its bytes, and its mode is then held to the same limits.
TextResult<void> ssh_write_text_file(const SSHWriteTextFileRequest& req);

}  // namespace lb
