#pragma once
// Settings written to (or cleared from) the repository's own configuration file, made only where
// Git then reads them. Git reads other files after that one: the work tree's config.worktree (with
// extensions.worktreeConfig) and the files the configuration includes, where the include stands;
// the last value of a key wins. A value written under one of those is not what Git reads.
//
//   std::vector<OwnConfigChange> changes{{"core.hooksPath", path}};   // none as value: a clear
//   auto check = check_own_config(repo, changes);                      // one Git run, nothing written
//   if (!check) return std::move(check).error();                       // the file that wins, named
//   ... the writes, each through its own run ...
//   if (auto done = confirm_own_config(repo, *check); !done) return std::move(done).error();
//
// A file read after the key that sets it to something else refuses the change before anything is
// written. Where the key is not in the repository's file yet and only an included file sets it,
// where the new line lands (and so whether it wins) is Git's choice: the writes go ahead and are
// read back once more; when they lost, each key the command wrote is put back as it was.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "src/git/process/args.h"
#include "src/git/process/repo_handle.h"

namespace lb {

struct OwnConfigChange {
    Lit key;  // as the program names it ("core.hooksPath")
    // The one value written; none clears every value of the key.
    std::optional<std::string> value;
};

// Where one value of a key stands among the files Git reads.
enum class ConfigPlace : std::uint8_t {
    Own,       // the repository's own configuration file
    Included,  // a file that file includes (before or after the key, as it is listed)
    Worktree,  // the work tree's config.worktree, read after the repository's own file
    Earlier,   // the system's or the user's configuration, read before it
    Outside,   // the command line's or the environment's, not the repository's
};

struct ConfigValueAt {
    ConfigPlace place = ConfigPlace::Earlier;
    std::string file;  // the file as Git names it (relative to the repository folder or absolute)
    std::optional<std::string> value;  // none for a key without "= value"
};

// One value of Git's "config --show-scope --show-origin -z --get-regexp" listing.
struct ConfigListed {
    std::string scope;   // "system", "global", "local", "worktree", "command"
    std::string origin;  // "file:<path>", "command line:", ...
    std::string key;     // canonical: section and name in lower case
    std::optional<std::string> value;
};

// The listing's values in Git's order of reading; a listing cut short gives the values before it.
std::vector<ConfigListed> parse_config_listing(std::string_view out);

// What a change comes to, judged on the values of its key in reading order.
struct ConfigVerdict {
    enum Kind : std::uint8_t {
        Read,     // Git will read what the change asks
        Refused,  // the value below wins whatever is written to the repository's file
        Unsure,   // the value below wins unless the written line lands after its include
    } kind = Read;
    std::optional<ConfigValueAt> winner;
};
ConfigVerdict judge_own_config_change(std::span<const ConfigValueAt> values,
                                      const std::optional<std::string>& value);

// The refusal's text: "<key> is set in <file>, which Git reads after the repository's config", or
// for a clear "<key> is also set in <file>, which Git reads with the repository's config".
std::string own_config_refusal(std::string_view key, const std::filesystem::path& file, bool clear);

// The changes, read before the first write: where each key stands, what the repository's own file
// held of it, and the refusal when one of them would not be what Git reads.
struct OwnConfigCheck {
    struct Key {
        OwnConfigChange change;
        std::vector<ConfigValueAt> own_before;
        bool unsure = false;
    };
    std::vector<Key> keys;
    std::optional<std::string> refusal;
};

// One Git run; its failure is the command's, as the run classifies it.
Result<OwnConfigCheck> read_own_config(const RepoHandle& repo, std::span<const OwnConfigChange> changes);
// After the writes: nothing to do unless a key was unsure; then one Git run reads them back, and
// when one lost, every key of the check is put back as the repository's file held it (one run
// each) and the refusal is the value. A failed run is the error.
Result<std::optional<std::string>> settle_own_config(const RepoHandle& repo, const OwnConfigCheck& check);

// The same for a command that answers error records: a refusal is a git_command_failed error
// carrying the repository's id.
Result<OwnConfigCheck> check_own_config(const RepoHandle& repo, std::span<const OwnConfigChange> changes);
Result<void> confirm_own_config(const RepoHandle& repo, const OwnConfigCheck& check);

}  // namespace lb
