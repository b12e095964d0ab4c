#include "src/ssh/ssh_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "records/error.h"
#include "records/json_writer.h"
#include "src/git/process/ssh_host_lookup.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

// The components of a path, without the empty one a trailing separator gives.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p)
        if (!c.empty()) out.push_back(c.string());
    return out;
}

}  // namespace

bool path_within(const fs::path& p, const fs::path& root) {
    const auto pc = components(p);
    const auto rc = components(root);
    return pc.size() >= rc.size() && std::equal(rc.begin(), rc.end(), pc.begin());
}

namespace {

ErrorText path_error(const fs::path& p, int err) {
    return ErrorText{p.string() + ": " + os_error_text(err)};
}

TextResult<fs::path> canonical_of(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    if (ec) return path_error(p, ec.value());
    return c;
}

std::string random_suffix() {
    static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    std::size_t have = 0;
    while (have < sizeof bytes) {
        const auto n = ::getrandom(bytes + have, sizeof bytes - have, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    std::string out;
    // The name need only be unlikely to be taken (it is created exclusively), so the slight bias of
    // the remainder does no harm.
    for (unsigned char b : bytes) out += kChars[b % kChars.size()];
    return out;
}

}  // namespace

int make_private_folders(const fs::path& dir) {
    std::vector<fs::path> missing;
    struct stat st {};
    for (fs::path p = dir; !p.empty() && ::stat(p.c_str(), &st) != 0; p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

std::string ssh_dir_path() {
    const auto dir = ssh_directory();
    return dir ? dir->string() : std::string(".ssh");
}

fs::path expand_tilde(std::string_view text) {
    const auto t = trim_unicode(text);
    const auto dir = ssh_directory();
    const bool has_home = dir && dir->has_parent_path();
    if (t == "~") return has_home ? dir->parent_path() : fs::path(".");
    if (t.starts_with("~/")) {
        const auto rest = t.substr(2);
        return has_home ? dir->parent_path() / rest : fs::path(rest);
    }
    return fs::path(t);
}

bool is_protected_ssh_file(std::string_view name) {
    static constexpr std::string_view kNames[] = {"rc", "config", "known_hosts", "known_hosts.old",
                                                  "environment", "authorized_keys", "authorized_keys2"};
    const auto folded = ascii_lowercase(name);
    if (folded.starts_with("known_hosts")) return true;
    return std::find(std::begin(kNames), std::end(kNames), folded) != std::end(kNames);
}

TextResult<UniqueFd> open_canonical_dir(const fs::path& path) {
    UniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return path_error(path, errno);
    for (const auto& c : components(path.relative_path())) {
        UniqueFd next(::openat(dir.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return path_error(path, errno);
        dir = std::move(next);
    }
    return dir;
}

TextResult<SshPlace> resolve_in_ssh_dir(const fs::path& ssh_dir, const fs::path& candidate, bool create) {
    const ErrorText outside{candidate.string() + " is outside " + ssh_dir.string()};
    if (!candidate.is_absolute() || !ssh_dir.is_absolute() || !path_within(candidate, ssh_dir)) return outside;
    const auto parts = components(candidate);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return outside;
    const auto name = candidate.filename().string();
    if (name.empty() || name == "." || !candidate.has_parent_path()) return outside;
    const fs::path parent = candidate.parent_path();

    auto ssh_canonical = canonical_of(ssh_dir);
    if (!ssh_canonical) return std::move(ssh_canonical).error();
    if (create) {
        fs::path existing = parent;
        struct stat st {};
        while (::stat(existing.c_str(), &st) != 0) {
            if (!existing.has_relative_path()) return outside;
            existing = existing.parent_path();
        }
        auto existing_canonical = canonical_of(existing);
        if (!existing_canonical) return std::move(existing_canonical).error();
        // No folder is made through a link that leads out of the SSH folder.
        if (!path_within(*existing_canonical, *ssh_canonical)) return outside;
        if (const int err = make_private_folders(parent))
            return ErrorText{"mkdir " + parent.string() + ": " + os_error_text(err)};
    }
    auto parent_canonical = canonical_of(parent);
    if (!parent_canonical) return std::move(parent_canonical).error();
    if (!path_within(*parent_canonical, *ssh_canonical)) return outside;
    auto dir = open_canonical_dir(*parent_canonical);
    if (!dir) return std::move(dir).error();

    SshPlace place{std::move(*dir), std::move(*ssh_canonical), std::move(*parent_canonical), name, std::nullopt};
    struct stat st {};
    if (::fstatat(place.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        auto target = canonical_of(place.resolved());
        if (!target) return std::move(target).error();
        if (!path_within(*target, place.ssh_canonical)) return outside;
        place.link_target = std::move(*target);
    }
    return place;
}

TextResult<void> write_file_atomically(int dirfd, const fs::path& target, std::string_view contents, mode_t mode) {
    const std::string prefix = "write " + target.string() + ": ";
    if (!target.has_parent_path()) return ErrorText{prefix + "missing parent directory"};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        tmp = ".tmp" + random_suffix();
        fd = ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    const auto tmp_path = (target.parent_path() / tmp).string();
    if (fd < 0) return ErrorText{prefix + os_error_text(errno) + " at path \"" + tmp_path + "\""};
    UniqueFd file(fd);
    const auto fail = [&](int err) {
        ::unlinkat(dirfd, tmp.c_str(), 0);
        return ErrorText{prefix + os_error_text(err)};
    };
    // The mode is set on the descriptor, so the umask plays no part and no other user ever sees
    // the contents under looser permissions.
    if (::fchmod(file.get(), mode) != 0) return fail(errno);
    while (!contents.empty()) {
        const auto n = ::write(file.get(), contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorText{prefix + os_error_text(errno) + " at path \"" + tmp_path + "\""};
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(file.get()) != 0) return fail(errno);
    if (::renameat(dirfd, tmp.c_str(), dirfd, target.filename().c_str()) != 0) return fail(errno);
    ::fsync(dirfd);
    return {};
}

bool holds_private_key(std::string_view contents) {
    // Whether a line holds `begin` with `end` after it.
    const auto armoured = [](std::string_view line, std::string_view begin, std::string_view end) {
        const auto at = line.find(begin);
        return at != std::string_view::npos && line.find(end, at + begin.size()) != std::string_view::npos;
    };
    while (!contents.empty()) {
        const auto eol = contents.find('\n');
        auto line = contents.substr(0, eol);
        contents = eol == std::string_view::npos ? std::string_view() : contents.substr(eol + 1);
        // PEM and OpenSSH's own armour; then the SSH2 (ssh.com) armour, whose private form is named
        // "ENCRYPTED" even without a passphrase. Both are found wherever they stand on a line, so
        // a byte-order mark, a carriage return or leading blank lines hide neither.
        if (armoured(line, "-----BEGIN ", "PRIVATE KEY-----") ||
            armoured(line, "---- BEGIN ", "PRIVATE KEY ----"))
            return true;
        // PuTTY's key file (all its versions) opens with this header, which only private key files
        // carry: PuTTY exports public halves in the SSH2 public armour or as one OpenSSH line.
        if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.starts_with("PuTTY-User-Key-File-")) return true;
    }
    return false;
}

TextResult<std::string> ssh_read_text_file(PathText path) {
    if (trim_unicode(path.text).empty()) return ErrorText{"path must not be empty"};
    const auto dir = ssh_directory();
    const fs::path candidate = expand_tilde(path.text);
    auto place = dir ? resolve_in_ssh_dir(*dir, candidate, false)
                     : TextResult<SshPlace>(ErrorText{candidate.string() + " is outside .ssh"});
    fs::path resolved;
    TextResult<std::string> text = ErrorText{};
    if (place) {
        resolved = place->resolved();
        if (place->link_target) {
            auto target_dir = open_canonical_dir(place->link_target->parent_path());
            text = target_dir ? read_regular_file_at(target_dir->get(), place->link_target->filename().string(),
                                                     false, kMaxSshFileBytes)
                              : TextResult<std::string>(ErrorText{os_error_text(ENOENT)});
        } else {
            text = read_regular_file_at(place->dir.get(), place->name, false, kMaxSshFileBytes);
        }
    } else {
        // A public key may be read wherever it lies: an absolute path to a regular file whose
        // extension is exactly "pub".
        std::error_code ec;
        const auto target = candidate.is_absolute() ? fs::canonical(candidate, ec) : fs::path();
        const auto file = target.filename().string();
        const auto dot = file.rfind('.');
        const bool pub = !ec && !target.empty() && dot != std::string::npos && dot != 0 &&
                         file.substr(dot + 1) == "pub" && fs::is_regular_file(target, ec);
        if (!pub) return std::move(place).error();
        resolved = target;
        auto target_dir = open_canonical_dir(target.parent_path());
        if (!target_dir) return ErrorText{resolved.string() + ": " + os_error_text(ENOENT)};
        text = read_regular_file_at(target_dir->get(), file, false, kMaxSshFileBytes);
    }
    if (!text) return ErrorText{resolved.string() + ": " + text.error().text};
    if (!is_valid_utf8(*text)) return ErrorText{resolved.string() + ": stream did not contain valid UTF-8"};
    return text;
}

TextResult<void> ssh_write_text_file(const SSHWriteTextFileRequest& req) {
    if (trim_unicode(req.path).empty()) return ErrorText{"path must not be empty"};
    const auto dir = ssh_directory();
    const fs::path candidate = expand_tilde(req.path);
    if (!dir) return ErrorText{candidate.string() + " is outside .ssh"};
    struct stat st {};
    if (::stat(dir->c_str(), &st) != 0) {
        if (const int err = make_private_folders(*dir))
            return ErrorText{"mkdir " + dir->string() + ": " + os_error_text(err)};
    }
    auto place = resolve_in_ssh_dir(*dir, candidate, true);
    if (!place) return std::move(place).error();

    // An included configuration can run commands (ProxyCommand, LocalCommand): nothing is written
    // into config.d, whatever the name.
    bool in_config_d = false;
    for (const auto& c : components(place->parent.lexically_relative(place->ssh_canonical)))
        in_config_d = in_config_d || ascii_lowercase(c) == "config.d";
    if (in_config_d || is_protected_ssh_file(place->name)) return ErrorText{"Refusing to overwrite protected SSH file"};

    const auto resolved = place->resolved();
    // Nothing here is left writable by group or others, whatever mode was asked for: ssh refuses
    // such a configuration file, and anyone could add a command to it. Read bits stay as asked
    // (public keys), except that a private key (by its armour, or by its ".pub" half beside it)
    // never becomes readable by others.
    struct stat twin {};
    const bool private_key =
        holds_private_key(req.contents) ||
        ::fstatat(place->dir.get(), (place->name + ".pub").c_str(), &twin, AT_SYMLINK_NOFOLLOW) == 0;
    const auto safe = [private_key](mode_t m) {
        return static_cast<mode_t>(m & (private_key ? 0700 : 0755));
    };
    const mode_t mode = safe(req.mode ? static_cast<mode_t>(*req.mode) : 0600);

    // An existing key (any regular file) is never replaced by other content: that would lose it.
    if (::fstatat(place->dir.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        auto old = read_regular_file_at(place->dir.get(), place->name, false, kMaxSshFileBytes);
        if (!old || *old != req.contents)
            return ErrorText{"Refusing to replace " + resolved.string() + ": it holds other content"};
        // The same content needs no write, but the file ends as a written one would: with the mode
        // asked for, or without one its own, either within the same limits.
        const mode_t want = req.mode ? mode : safe(st.st_mode);
        if ((st.st_mode & 07777) != want &&
            ::fchmodat(place->dir.get(), place->name.c_str(), want, AT_SYMLINK_NOFOLLOW) != 0)
            return ErrorText{"write " + resolved.string() + ": " + os_error_text(errno)};
        return {};
    }
    return write_file_atomically(place->dir.get(), resolved, req.contents, mode);
}

}  // namespace lb
