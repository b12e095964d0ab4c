/*
 * Turns a host name or a remote URL into what is needed to reach it over SSH. The identity lookup
 * runs as a chain: ssh_config_identity_for_host takes the text from ssh_config_text, which finds
 * its folder through ssh_directory, and hands it to identity_in_ssh_config, the part that works on
 * text alone. A missing result at any link ends the chain with none. The host alias and the URL
 * parser stand apart from that chain. No state is kept between calls, so an edited configuration
 * file counts from the next call on.
 */
#include "src/git/process/ssh_host_lookup.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "records/utf8.h"
#include "src/base/files.h"
#include "src/git/process/text.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBitbucketWeb = "bitbucket.org";
constexpr std::string_view kBitbucketSsh = "ssh.bitbucket.org";

// Whether `line` begins with `keyword` (lower case, ending in one space) in any letter case.
// Folding ASCII letters is enough: no other character lower-cases to a letter of "host" or
// "identityfile", so a full Unicode mapping would accept exactly the same lines.
bool starts_with_keyword(std::string_view line, std::string_view keyword) {
    return line.size() >= keyword.size() && equal_ignoring_ascii_case(line.substr(0, keyword.size()), keyword);
}

// The star may stand for nothing at all: "*.b.org" matches "x.b.org" but not "b.org", while
// "*b.org" matches both.
bool pattern_matches(std::string_view word, std::string_view host) {
    if (word == host || word == "*") return true;
    return word.size() > 1 && word.front() == '*' && host.ends_with(word.substr(1));
}

bool section_matches(std::string_view patterns, std::string_view host) {
    while (!patterns.empty()) {
        // Trimming before each search keeps a run of spaces from yielding an empty word, which
        // would match an empty host.
        patterns = trim_unicode(patterns);
        if (patterns.empty()) break;
        std::size_t pos = 0, len = 0;
        const bool more = find_unicode_space(patterns, pos, len);
        const auto word = more ? patterns.substr(0, pos) : patterns;
        if (pattern_matches(word, host)) return true;
        if (!more) break;
        // `len` is the byte length of the space found, which is more than one for a space outside
        // ASCII.
        patterns.remove_prefix(pos + len);
    }
    return false;
}

}  // namespace

std::optional<fs::path> ssh_directory() {
    if (const char* home = std::getenv("HOME"); home && *home && is_valid_utf8(home))
        return fs::path(home) / ".ssh";
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    // A call that succeeds without an entry leaves `found` null, hence the separate test. The
    // strings of the entry lie in `buf`, so the path is built before it goes away.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir) / ".ssh";
    return std::nullopt;
}

std::string ssh_host_alias(std::string_view host) {
    if (equal_ignoring_ascii_case(host, kBitbucketWeb)) return std::string(kBitbucketSsh);
    return std::string(host);
}

std::optional<std::string> identity_in_ssh_config(std::string_view config_text, std::string_view host) {
    static constexpr std::string_view kHost = "host ";
    static constexpr std::string_view kIdentity = "identityfile ";
    bool in_match = false;
    std::optional<std::string> found;
    for_each_line(config_text, [&](std::string_view raw) {
        // A return leaves only this one line, so the remaining lines still arrive; this test keeps
        // the first value from being replaced.
        if (found) return;
        const auto line = trim_unicode(raw);
        if (line.empty() || line.front() == '#') return;
        if (starts_with_keyword(line, kHost)) {
            // Assigned rather than or-ed, so a Host line that does not match closes a matching
            // section before it.
            in_match = section_matches(line.substr(kHost.size()), host);
            return;
        }
        if (in_match && starts_with_keyword(line, kIdentity)) {
            const auto value = trim_unicode(line.substr(kIdentity.size()));
            if (!value.empty()) found = std::string(value);
        }
    });
    return found;
}

std::optional<std::string> ssh_config_text() {
    const auto dir = ssh_directory();
    if (!dir) return std::nullopt;
    // Only a regular file is read: a FIFO put in its place would otherwise hold the calling command
    // (and its repository's queue) forever.
    auto text = read_regular_file_at(AT_FDCWD, (*dir / "config").string(), true, kMaxSshFileBytes);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

std::optional<std::string> ssh_config_identity_for_host(std::string_view host) {
    const auto text = ssh_config_text();
    if (!text) return std::nullopt;
    return identity_in_ssh_config(*text, host);
}

std::optional<std::string> ssh_host_from_remote_url(std::string_view url) {
    const auto t = trim_unicode(url);
    if (t.starts_with("git@")) {
        const auto rest = t.substr(4);
        const auto colon = rest.find(':');
        // Without a colon this is not the short remote form: "git@h" gives none, "git@h:p" gives
        // "h".
        if (colon == std::string_view::npos) return std::nullopt;
        return std::string(rest.substr(0, colon));
    }
    if (t.starts_with("ssh://")) {
        auto rest = t.substr(6);
        rest = rest.substr(0, rest.find('/'));
        if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
        return std::string(rest);
    }
    return std::nullopt;
}

}  // namespace lb
