// Shell discovery over a made-up shells list.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "src/pty/shells.h"
#include "tests/support/temp_repo.h"

namespace lb::test {
namespace {

// Covers how shells are found, chosen, named and launched. The first test fills a temporary
// directory through make_exe, lists its files in a shells file and reduces the collected entries
// with paths_of, so that one comparison checks order and duplicates together. The later tests
// touch no files and pass fixed entries and paths instead.
std::string make_exe(const std::filesystem::path& dir, const std::string& name, mode_t mode = 0755) {
    const auto p = dir / name;
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // mode is set.
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
    return p.string();
}

std::vector<std::string> paths_of(const std::vector<ShellEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.path);
    return out;
}

TEST(Shells, UserShellFirstThenLoginThenTheListOnceEach) {
    TempDir dir;
    const auto d = dir.path();
    const auto zsh = make_exe(d, "zsh");
    const auto bash = make_exe(d, "bash");
    const auto ash = make_exe(d, "ash");
    const auto plain = make_exe(d, "plain", 0644);  // not executable
    std::filesystem::create_directory(d / "usr");
    std::filesystem::create_symlink(bash, d / "usr" / "bash");  // merged /usr: one file, two names
    // Beside the usable shells the list holds a comment, a blank line, spaces after ash, a file
    // without execute permission, a relative path, a missing file and a directory. Only zsh,
    // usr/bash and ash may come out of it.
    std::ofstream(d / "shells") << "# comment\n\n"
                                << zsh << "\n"
                                << (d / "usr" / "bash").string() << "\n"
                                << ash << "  \n"
                                << plain << "\nrelative/sh\n"
                                << (d / "missing").string() << "\n"
                                << d.string() << "\n";
    struct Case {
        std::optional<std::string> shell_env;
        std::optional<std::string> login;
        std::vector<std::string> want;
    };
    // Listed shells come back in path order, not in the file's order: ash, usr/bash, zsh in the
    // second case. "sh" ends each result although no source names it.
    const Case cases[] = {
        // SHELL leads even where path order would put it later; the link to bash adds nothing.
        {zsh, bash, {zsh, bash, ash, "sh"}},
        {std::nullopt, std::nullopt, {ash, (d / "usr" / "bash").string(), zsh, "sh"}},
        // A SHELL that names no executable file is left out; an empty one is unset.
        {(d / "missing").string(), std::nullopt, {ash, (d / "usr" / "bash").string(), zsh, "sh"}},
        {"", bash, {bash, ash, zsh, "sh"}},
    };
    for (const auto& c : cases) {
        auto list = collect_available_shells(ShellSources{c.shell_env, c.login, d / "shells"});
        EXPECT_EQ(paths_of(list), c.want) << c.shell_env.value_or("(none)");
        for (const auto& e : list)
            EXPECT_EQ(e.name, std::filesystem::path(e.path).filename().string()) << e.path;
    }
}

TEST(Shells, RequestedShellAloneOrEveryShellInOrder) {
    const std::vector<ShellEntry> list = {{"bash", "/bin/bash"}, {"sh", "sh"}};
    auto all = choose_shell_candidates(std::nullopt, list);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::vector<std::string>{"/bin/bash", "sh"}));
    // Compared as paths; the answer keeps the requested text.
    auto one = choose_shell_candidates("/bin//bash", list);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (std::vector<std::string>{"/bin//bash"}));
    // "bash" equals an entry's name but not its path. The trailing slash in "/bin/bash/" adds an
    // empty last path element, so it differs from "/bin/bash", while a doubled slash adds none.
    for (const char* missing : {"/bin/zsh", "bash", "/bin/bash/"}) {
        auto r = choose_shell_candidates(std::string(missing), list);
        ASSERT_FALSE(r) << missing;
        EXPECT_EQ(r.error().text, "requested shell is not available");
    }
}

TEST(Shells, NamesAndLaunch) {
    // Only the last extension is dropped, and a leading dot does not start one. A path without a
    // usable file name gives "Shell".
    const std::pair<const char*, const char*> names[] = {
        {"/usr/bin/bash", "bash"},
        {"/opt/pwsh.exe", "pwsh"},
        {"/x/.hidden", ".hidden"},
        {"/x/a.b.c", "a.b"},
        {"/", "Shell"},
        {"/x/..", "Shell"},
    };
    for (const auto& [path, name] : names) EXPECT_EQ(shell_name(path), name) << path;
    auto l = build_shell_command("/opt/PowerShell", "/repo");
    EXPECT_EQ(l.program, "/opt/PowerShell");
    EXPECT_EQ(l.args, std::vector<std::string>{"-NoLogo"});
    EXPECT_EQ(l.cwd, "/repo");
    EXPECT_EQ(l.env, (std::vector<std::pair<std::string, std::string>>{{"TERM", "xterm-256color"},
                                                                       {"COLORTERM", "truecolor"}}));
    // The name has to match as a whole: pwshx begins with pwsh but gets no -NoLogo.
    EXPECT_TRUE(build_shell_command("/bin/pwshx", "/repo").args.empty());
}

}  // namespace
}  // namespace lb::test
