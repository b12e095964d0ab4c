#pragma once
// Small text and Git helpers shared by the tests: trimming and splitting Git's output, running Git
// in a folder, the backup references of a repository, a file's bytes.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "src/git/process/runner.h"
#include "tests/support/temp_repo.h"

namespace lb::test {

// A repository id that no repository has.
inline constexpr const char* kUnknownId = "00000000-0000-4000-8000-000000000000";

// `s` without its trailing line ends ("\n" and "\r").
std::string trim_nl(std::string s);

// The object name `spec` resolves to in `repo` (git rev-parse).
std::string rev(const TempRepo& repo, const std::string& spec);

// The non-empty lines of `text`, without their "\n".
std::vector<std::string> lines(std::string_view text);

// `fields` joined by NUL bytes, as a Git format with %x00 between fields writes a record.
std::string nul_line(std::initializer_list<std::string_view> fields);

// Runs git in `dir`, failing the current test when it fails; its output.
std::string git_in(const std::filesystem::path& dir, std::vector<std::string> args);

// The names of the backup references (refs/larchbow/backup/...) of a repository, one per line of
// for-each-ref; the test fails when Git fails.
std::vector<std::string> backup_refs(const std::filesystem::path& dir);
std::vector<std::string> backup_refs(const TempRepo& repo);

// Runs `argv` through the program's own runner (its fixed environment and settings) in `dir`, as
// the repository `repo_id`; for tests that feed parsers with Git's real output.
Result<GitOutput> runner_git(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                             std::string_view repo_id = "t");

// A file's bytes; empty when it cannot be read.
std::string read_bytes(const std::filesystem::path& p);

// The real Git on PATH (/usr/bin/git when PATH names none), for a stand-in Git that a test gives
// the program and that hands every run on to it.
std::string real_git();

// Makes `dir` (and the folders above it) a repository of its own with one commit of its own, which
// holds `file` with `content`. With `git_dir`, its Git folder is made there and `dir` gets a ".git"
// file that names it.
void make_nested_repo(const std::filesystem::path& dir, std::string_view file = "src/x.c",
                      std::string_view content = "nested, committed\n",
                      const std::filesystem::path& git_dir = {});

// Whether the repository that `make_nested_repo` made at `dir` (its Git folder there) is whole: its
// Git folder with its commit, and `file` with `content` in its working tree.
bool nested_repo_intact(const std::filesystem::path& dir, std::string_view file = "src/x.c",
                        std::string_view content = "nested, committed\n");

// The refusal of a command that would delete the nested repository at `path` or write inside it.
std::string nested_repo_in_the_way(std::string_view path);

// How many files (everything but folders; links not followed) lie below `dir`.
std::size_t count_files(const std::filesystem::path& dir);

// A search path for a system without the program `name`: `dir` is filled with a link to every other
// program of PATH's folders (the first of each name, as a search finds it), and the answer is `dir`
// as the value of PATH. The program's Git is settled first, so that a link of `dir` never becomes it.
std::string path_without(const std::filesystem::path& dir, std::string_view name);

// A Git configuration file of the user's, at `file`, that includes the test program's own global one
// and sends every kind of Git trace into Git's standard output, each by another name of it
// (/dev/stdout, /proc/self/fd/1, /dev/fd/1). Its path.
std::filesystem::path write_traced_config(const std::filesystem::path& file);

}  // namespace lb::test
