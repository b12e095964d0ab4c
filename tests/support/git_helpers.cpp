/*
 * Runs Git for the tests and turns its output into values they can compare. runner_git goes
 * through the program's own spawning and failure classification, while git_in starts a plain git
 * and reports a failure to gtest. make_nested_repo and nested_repo_intact belong together: the
 * second looks for the file content and commit subject that the first wrote. path_without and
 * write_traced_config prepare files on disk and return a path, leaving it to the caller to put it
 * into the environment.
 */
#include "tests/support/git_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "records/utf8.h"
#include "src/git/process/failure.h"
#include "src/git/process/git_locate.h"
#include "src/git/process/spawn.h"

namespace lb::test {

Result<GitOutput> runner_git(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                             std::string_view repo_id) {
    auto raw = spawn_git(dir, argv, default_git_options());
    if (!raw) return with_repo_id(classify_git_failure(std::move(raw).error()), repo_id);
    // Only standard output is sanitized; the error text and the exit code pass through as they
    // came.
    GitOutput o{sanitize_utf8(raw->out), std::move(raw->err), raw->exit_code};
    return o;
}

std::string trim_nl(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string rev(const TempRepo& repo, const std::string& spec) {
    return trim_nl(repo.git({"rev-parse", spec}));
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t p = 0;
    while (p < text.size()) {
        auto nl = text.find('\n', p);
        // A last line without a newline ends at the end of the text, and p then steps past it and
        // stops the loop. For "a\n\nb", p goes 0, 2, 3, 5: "a" is taken, the empty line at 2 is
        // skipped because nl equals p, and "b" is taken.
        if (nl == std::string_view::npos) nl = text.size();
        if (nl > p) out.emplace_back(text.substr(p, nl - p));
        p = nl + 1;
    }
    return out;
}

std::string nul_line(std::initializer_list<std::string_view> fields) {
    std::string s;
    bool first = true;
    for (auto f : fields) {
        // The separator goes before each field but the first, so an empty field keeps its place
        // and no NUL trails: {"a", "", "b"} gives four bytes, a NUL NUL b.
        if (!first) s.push_back('\0');
        s.append(f);
        first = false;
    }
    return s;
}

std::string git_in(const std::filesystem::path& dir, std::vector<std::string> args) {
    // With the program name in front, args[1] is the caller's first word, which the failure
    // message prints, so args must not be empty.
    args.insert(args.begin(), "git");
    auto r = run(dir, args);
    EXPECT_EQ(r.exit_code, 0) << args[1] << ": " << r.err;
    return r.out;
}

namespace {
// Shared by both overloads of backup_refs, so that a folder and a TempRepo are asked the same
// question.
const std::vector<std::string> kBackupRefsArgs = {"for-each-ref", "--format=%(refname)",
                                                  "refs/larchbow/backup"};
}  // namespace

std::vector<std::string> backup_refs(const std::filesystem::path& dir) {
    return lines(git_in(dir, kBackupRefsArgs));
}

std::vector<std::string> backup_refs(const TempRepo& repo) {
    return lines(repo.git(kBackupRefsArgs));
}

std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string real_git() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "git";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        // Needed before the step below: npos + 1 wraps to 0, which would remove nothing and repeat
        // the last entry forever.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return "/usr/bin/git";
}

void make_nested_repo(const std::filesystem::path& dir, std::string_view file, std::string_view content,
                      const std::filesystem::path& git_dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    if (git_dir.empty()) {
        git_in(dir, {"init", "-q"});
    } else {
        git_in(dir, {"init", "-q", "--separate-git-dir=" + git_dir.string()});
    }
    const fs::path f = dir / fs::path(std::string(file));
    // The stream below creates no folders, so those of a name like "src/x.c" must exist first.
    fs::create_directories(f.parent_path());
    // The unnamed stream closes at the end of this statement, so the content is on disk before git
    // add reads it.
    std::ofstream(f, std::ios::binary) << content;
    git_in(dir, {"add", "--", std::string(file)});
    // nested_repo_intact compares the subject "nested", so the two must change together.
    git_in(dir, {"commit", "-q", "-m", "nested"});
}

bool nested_repo_intact(const std::filesystem::path& dir, std::string_view file, std::string_view content) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A ".git" file, as a separate Git folder leaves behind, is no directory and gives false here.
    if (!fs::is_directory(dir / ".git", ec)) return false;
    if (read_bytes(dir / fs::path(std::string(file))) != content) return false;
    // Its own Git folder answers: the outer repository's is never asked.
    const auto log = run(dir, {"git", "--git-dir=" + (dir / ".git").string(), "log", "-1", "--format=%s"});
    return log.exit_code == 0 && trim_nl(log.out) == "nested";
}

std::string nested_repo_in_the_way(std::string_view path) {
    return "the nested repository \"" + std::string(path) +
           "\" is in the way, and a backup can't keep its history and files; move it out of the working "
           "tree first";
}

std::size_t count_files(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::size_t n = 0;
    // The iterator doesn't enter linked folders, but is_directory follows links, so the is_symlink
    // test is what makes a link to a folder count as one file.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory() || e.is_symlink()) ++n;
    return n;
}

std::string path_without(const std::filesystem::path& dir, std::string_view name) {
    namespace fs = std::filesystem;
    (void)git_executable();
    fs::create_directories(dir);
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path folder(rest.substr(0, colon));
        std::error_code ec;
        // With an error code, a PATH folder that is missing or unreadable gives an empty range
        // instead of throwing.
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const auto file = e.path().filename();
            if (file == name || ::access(e.path().c_str(), X_OK) != 0) continue;
            fs::create_symlink(e.path(), dir / file, ec);  // a name already linked keeps its first
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return dir.string();
}

std::filesystem::path write_traced_config(const std::filesystem::path& file) {
    std::ofstream out(file);
    // The include comes first because Git lets the later value win, so the trace targets below
    // override any in the included file.
    if (const char* global = std::getenv("GIT_CONFIG_GLOBAL")) out << "[include]\n\tpath = " << global << "\n";
    out << "[trace2]\n\tnormalTarget = /dev/stdout\n\tperfTarget = /proc/self/fd/1\n"
           "\teventTarget = /dev/fd/1\n";
    return file;
}

}  // namespace lb::test
