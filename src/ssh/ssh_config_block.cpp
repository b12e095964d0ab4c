/*
 * Maintains one marked block of host entries in the user's SSH configuration while carrying over
 * the lines around it. A request is validated, rendered to a block, merged into the text read from
 * the file, and written only when the merged text differs. Validation has to come first, because
 * rendering places the values in the file without escaping them. Rendering and merging work on
 * strings alone; write_ssh_config_block does the file work around them and reports failures as
 * text for the caller.
 */
#include "src/ssh/ssh_config_block.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>

#include "records/error.h"
#include "records/json_writer.h"
#include "src/git/process/ssh_host_lookup.h"
#include "src/git/process/text.h"
#include "src/ssh/ssh_files.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

// Both markers are prefixes: they match the "-active" lines that render_managed_block writes and
// equally any other ending. Change them together with that text, or the next merge will miss the
// old block and append a second one.
constexpr std::string_view kBegin = "# BEGIN larchbow";
constexpr std::string_view kEnd = "# END larchbow";

// The code point at `pos` of UTF-8 text and its length in bytes; an invalid byte reads as U+FFFD.
char32_t code_point_at(std::string_view s, std::size_t pos, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[pos]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // such as 0x80 fits no pattern and gives 0.
    len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || pos + len > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload bits, 0x1F for two bytes. For C3 A9 that leaves 3,
    // and (3 << 6) | 0x29 is 0xE9.
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto n = static_cast<unsigned char>(s[pos + i]);
        if ((n & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the caller resumes at the byte that broke the
            // sequence.
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (n & 0x3F);
    }
    return c;
}

bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Made once and kept for the life of the process, so the answer does not depend on the locale
    // the process runs in. If it cannot be made, no character beyond ASCII counts as a letter.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return utf8 && ::iswalnum_l(static_cast<wint_t>(c), utf8);
}

bool valid_name(std::string_view raw) {
    // Checks the trimmed value, which is also what render_managed_block writes. The narrow
    // character set keeps out spaces, line breaks, '#' and the wildcards of Host patterns.
    const auto v = trim_unicode(raw);
    if (v.empty() || v.front() == '-') return false;
    for (char c : v)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_'))
            return false;
    return true;
}

bool valid_identity_file(std::string_view raw) {
    const auto v = trim_unicode(raw);
    if (v.empty()) return false;
    for (std::size_t i = 0, len = 0; i < v.size(); i += len) {
        const char32_t c = code_point_at(v, i, len);
        // A quote would end the quoted form used for paths with spaces, and a line break would
        // start a new directive. Spaces themselves are allowed.
        if (c == '"' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

bool has_space(std::string_view s) {
    std::size_t pos = 0, len = 0;
    return find_unicode_space(s, pos, len);
}

// Removes the files this program once kept in config.d ("larchbow-*.conf"); whatever cannot be
// listed or removed is left.
void clean_config_d(const fs::path& ssh_dir) {
    UniqueFd dir(::open((ssh_dir / "config.d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (!listing) return;
    // Names are gathered first and removed after the listing is closed, so no removal disturbs
    // readdir. The test uses the sanitized name, the removal the raw bytes.
    std::vector<std::string> doomed;
    while (const dirent* e = ::readdir(listing)) {
        const auto name = sanitize_utf8(e->d_name);
        if (name.starts_with("larchbow-") && name.ends_with(".conf")) doomed.emplace_back(e->d_name);
    }
    ::closedir(listing);
    // `dir` is still open here, as closedir closed only the duplicate. With flags 0 a directory of
    // a matching name stays.
    for (const auto& n : doomed) ::unlinkat(dir.get(), n.c_str(), 0);
}

}  // namespace

std::string slugify_for_ssh_config(std::string_view profile_id) {
    std::string out;
    std::size_t count = 0;
    // The limit counts code points, not bytes. Each one that is not a letter, digit or '-' becomes
    // '_': "a b/c" gives "a_b_c". Line breaks go the same way, which keeps the slug inside its one
    // comment line.
    for (std::size_t i = 0, len = 0; i < profile_id.size() && count < 32; i += len, ++count) {
        const char32_t c = code_point_at(profile_id, i, len);
        if (c == '-' || (c != 0xFFFD && is_letter_or_digit(c))) {
            out.append(profile_id.substr(i, len));
        } else {
            out.push_back('_');
        }
    }
    return out;
}

std::optional<std::string> validate_ssh_host_entries(const std::vector<SSHHostConfigEntry>& hosts) {
    for (const auto& h : hosts)
        if (!valid_name(h.host) || (h.user && !valid_name(*h.user)) || !valid_identity_file(h.identity_file))
            return std::string("Invalid SSH config value");
    return std::nullopt;
}

std::string render_managed_block(std::string_view slug, const std::vector<SSHHostConfigEntry>& hosts) {
    std::string b = "# BEGIN larchbow-active\n# profile: ";
    b.append(slug).push_back('\n');
    for (const auto& e : hosts) {
        const std::string h(trim_unicode(e.host));
        const auto a = ssh_host_alias(h);
        // When the alias differs, the entry answers to both names and connects to the alias;
        // otherwise the host name alone is enough.
        b += a == h ? "Host " + h + "\n" : "Host " + h + " " + a + "\n    HostName " + a + "\n";
        const auto p = trim_unicode(e.identity_file);
        // Unquoted, a path with a space would be read as several arguments.
        b += has_space(p) ? "    IdentityFile \"" + std::string(p) + "\"\n" : "    IdentityFile " + std::string(p) + "\n";
        if (e.identities_only) b += "    IdentitiesOnly yes\n";
        b += "    User " + (e.user ? std::string(trim_unicode(*e.user)) : std::string("git")) + "\n\n";
    }
    if (hosts.empty()) b += "# (no SSH hosts for this profile)\n";
    b += "# END larchbow-active\n";
    return b;
}

TextResult<std::string> merge_managed_block(std::string_view existing, std::string_view block) {
    std::string out;
    out.reserve(existing.size() + block.size() + 2);
    bool inside = false;
    bool placed = false;
    // Lines are compared trimmed but copied whole, so indentation and line endings outside the
    // block survive. "A", old block, "B" becomes "A", new block, "B".
    for (std::size_t pos = 0; pos < existing.size();) {
        const auto nl = existing.find('\n', pos);
        const auto end = nl == std::string_view::npos ? existing.size() : nl + 1;
        const auto whole = existing.substr(pos, end - pos);
        pos = end;
        const auto trimmed = trim_unicode(whole);
        if (inside) {
            if (trimmed.starts_with(kEnd)) inside = false;
        } else if (trimmed.starts_with(kBegin)) {
            inside = true;
            // The new block takes the place of the first old one; further old blocks are dropped.
            if (!placed) out.append(block);
            placed = true;
        } else {
            out.append(whole);
        }
    }
    // With no closing line, everything after the opening one was skipped, so returning `out` would
    // lose the user's own entries.
    if (inside)
        return ErrorText{"Larchbow's block in ~/.ssh/config has no closing # END larchbow line; fix the file by hand"};
    if (!placed) {
        // Sets the block off by a blank line: "Host x" without a final line break gets two, and an
        // empty file gets none.
        if (!out.empty()) {
            if (out.back() != '\n') out.push_back('\n');
            out.push_back('\n');
        }
        out.append(block);
    }
    return out;
}

TextResult<fs::path> write_ssh_config_block(const fs::path& ssh_dir, const SSHWriteConfigRequest& req) {
    if (auto bad = validate_ssh_host_entries(req.hosts)) return ErrorText{std::move(*bad)};
    clean_config_d(ssh_dir);
    const auto slug = slugify_for_ssh_config(req.profile_id);
    const auto config = ssh_dir / "config";

    std::string existing;
    struct stat st {};
    // Only ENOENT counts as no configuration; any other failure falls through to the read, which
    // reports it. A dangling link also lands here, and with hosts to write it is refused further
    // down.
    if (::stat(config.c_str(), &st) != 0 && errno == ENOENT) {
        if (req.hosts.empty()) return config;
    } else {
        auto text = read_regular_file_at(AT_FDCWD, config.string(), true, kMaxSshFileBytes);
        if (!text) return ErrorText{"Cannot read ~/.ssh/config: " + text.error().text};
        if (!is_valid_utf8(*text)) return ErrorText{"Cannot read ~/.ssh/config: stream did not contain valid UTF-8"};
        existing = std::move(*text);
    }
    auto merged = merge_managed_block(existing, render_managed_block(slug, req.hosts));
    if (!merged) return std::move(merged).error();
    // Repeating a request leaves the file untouched, and the link checks below are not reached.
    if (*merged == existing) return config;

    if (const int err = make_private_folders(ssh_dir)) return ErrorText{"Cannot create ~/.ssh: " + os_error_text(err)};
    // A configuration that is a link to a file inside the SSH folder is written where it points,
    // so the link stays. One that leads elsewhere (a dotfile manager's copy) or nowhere is left as
    // it is: replaced by a file, the copy it links would silently drift from it, and written
    // through, a write would reach outside the SSH folder.
    std::error_code ec;
    // Resolved only after the folder has been made, since canonical fails on a path that does not
    // exist.
    const auto ssh_canonical = fs::canonical(ssh_dir, ec);
    if (ec) return ErrorText{"Cannot write ~/.ssh/config: write " + config.string() + ": " + os_error_text(ec)};
    fs::path target = ssh_canonical / "config";
    if (::lstat(config.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const auto points_to = fs::canonical(config, ec);
        if (ec || points_to == ssh_canonical || !path_within(points_to, ssh_canonical)) {
            std::error_code read_ec;
            const auto link = fs::read_symlink(config, read_ec);
            return ErrorText{"Cannot write ~/.ssh/config: it is a link to " + sanitize_utf8(link.string()) +
                             ", not to a file inside ~/.ssh; the link is left as it is"};
        }
        target = points_to;
    }
    // ssh refuses a configuration that others may write to: whatever the umask, the group and
    // others lose write permission, and a new file is the owner's alone.
    mode_t mode = 0600;
    // An existing 0664 becomes 0644, while 0600 stays as it is.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = (st.st_mode & 0777) & ~static_cast<mode_t>(022);
    // The parent is taken from `target`, which may lie in a subfolder when the configuration is a
    // link.
    auto dir = open_canonical_dir(target.parent_path());
    if (!dir) return ErrorText{"Cannot write ~/.ssh/config: " + dir.error().text};
    if (auto w = write_file_atomically(dir->get(), target, *merged, mode); !w)
        return ErrorText{"Cannot write ~/.ssh/config: " + w.error().text};
    return config;
}

TextResult<SshWriteResponse> ssh_write_config(const SSHWriteConfigRequest& req) {
    const auto dir = ssh_directory();
    if (!dir) {
        // Validated here too, so that a bad value gets the same error whether or not there is an
        // SSH directory.
        if (auto bad = validate_ssh_host_entries(req.hosts)) return ErrorText{std::move(*bad)};
        return ErrorText{"Cannot create ~/.ssh: " + os_error_text(ENOENT)};
    }
    auto path = write_ssh_config_block(*dir, req);
    if (!path) return std::move(path).error();
    return SshWriteResponse{true, sanitize_utf8(path->string()), std::nullopt};
}

}  // namespace lb
