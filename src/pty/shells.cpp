/*
 * Turns the places a user's shell may be named into an ordered list, narrows it on request and
 * describes how to launch one entry. Each candidate is reduced to an identity, the file it stands
 * for, and the first candidate with a given identity wins. The identity serves only for that
 * comparison: entries keep the candidate as it was spelled, and that spelling is what
 * choose_shell_candidates compares and what a launch uses. The functions share no state, so a
 * change in the environment or in the shells file shows at the next collection.
 */
#include "src/pty/shells.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

namespace lb {

namespace fs = std::filesystem;

namespace {

// What a candidate names: the canonical file for a path, the file the search path gives for a
// bare name. Nothing when a path names no executable regular file.
std::optional<std::string> identity(const std::string& candidate) {
    const fs::path p(candidate);
    auto executable_file = [](const fs::path& f) {
        // stat follows links, so a link to an executable counts. The regular-file test is needed
        // because directories usually pass X_OK too.
        struct stat st {};
        return ::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(f.c_str(), X_OK) == 0;
    };
    std::error_code ec;
    if (candidate.find('/') == std::string::npos) {
        // A bare name stays (it is looked up when started); on the search path it is that file.
        if (const char* path = std::getenv("PATH")) {
            std::string_view rest(path);
            while (true) {
                // With "/usr/bin:/bin" the first round takes "/usr/bin" and leaves "/bin"; the
                // second finds no colon, takes the whole rest and ends the loop.
                const auto colon = rest.find(':');
                const fs::path dir(std::string(rest.substr(0, colon)));
                if (!dir.empty() && executable_file(dir / p)) {
                    auto c = fs::canonical(dir / p, ec);
                    if (!ec) return c.string();
                }
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
        // Found nowhere, a bare name is its own identity and is not refused.
        return candidate;
    }
    if (!executable_file(p)) return std::nullopt;
    auto c = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return c.string();
}

std::vector<std::string> read_shells_file(const fs::path& file) {
    // A file that cannot be opened reads as empty text, which gives an empty list and no error.
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return parse_shells_list(text);
}

}  // namespace

std::vector<std::string> parse_shells_list(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        line = line.substr(0, line.find_last_not_of(" \t\r") + 1);
        // Only absolute paths: a relative entry would depend on the repository folder.
        if (line.front() == '/') out.emplace_back(line);
    }
    // Paths compare element by element: "/bin/sh" sorts before "/bin-x/sh", though as plain
    // strings '-' comes before '/'.
    std::sort(out.begin(), out.end(),
              [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
    return out;
}

ShellSources system_shell_sources() {
    ShellSources s;
    if (const char* v = std::getenv("SHELL"); v && *v) s.shell_env = v;
    // sysconf gives -1 when the system names no size, hence the fallback.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // A user without an entry gives 0 with `found` null, so both are checked. The strings of `pw`
    // lie in `buf`, so the shell is copied out before this returns.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
        *found->pw_shell)
        s.login_shell = found->pw_shell;
    return s;
}

std::string shell_name(const std::string& shell) {
    const fs::path p(shell);
    const fs::path file = p.filename();
    if (file.empty() || file == "." || file == "..") return "Shell";
    std::string stem = p.stem().string();
    return stem.empty() ? "Shell" : stem;
}

std::vector<ShellEntry> collect_available_shells(const ShellSources& sources) {
    std::vector<std::string> candidates;
    if (sources.shell_env && !sources.shell_env->empty()) candidates.push_back(*sources.shell_env);
    if (sources.login_shell && !sources.login_shell->empty()) candidates.push_back(*sources.login_shell);
    for (auto& s : read_shells_file(sources.shells_file)) candidates.push_back(std::move(s));
    // Since a bare name always has an identity, this entry keeps the list from ever being empty.
    // It drops out when an earlier candidate is the same file.
    candidates.emplace_back("sh");

    std::vector<ShellEntry> out;
    std::set<std::string> seen;
    for (const auto& c : candidates) {
        auto id = identity(c);
        if (!id || !seen.insert(*id).second) continue;
        out.push_back(ShellEntry{shell_name(c), c});
    }
    return out;
}

TextResult<std::vector<std::string>> choose_shell_candidates(const std::optional<std::string>& requested,
                                                             const std::vector<ShellEntry>& available) {
    std::vector<std::string> out;
    if (requested) {
        const fs::path want(*requested);
        for (const auto& e : available)
            if (fs::path(e.path) == want) return std::vector<std::string>{*requested};
        return ErrorText{"requested shell is not available"};
    }
    for (const auto& e : available) out.push_back(e.path);
    return out;
}

PtyLaunch build_shell_command(const std::string& shell, const fs::path& folder) {
    PtyLaunch l;
    l.program = shell;
    std::string stem = shell_name(shell);
    // Lowers ASCII letters only, whatever the locale, so "PwSh" is recognised below; `program`
    // keeps its case.
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch); });
    if (stem == "pwsh" || stem == "powershell") l.args.push_back("-NoLogo");
    l.cwd = folder;
    l.env = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
    return l;
}

}  // namespace lb
