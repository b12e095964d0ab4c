#include "src/git/repo/repo_commands.h"

#include <array>

#include "src/lib/command_areas.h"

namespace lb {

namespace {

constexpr std::array kCommands = {
    CommandEntry{"repo_open", CommandMode::Async, repo_open},
    CommandEntry{"repo_activate", CommandMode::Async, repo_activate},
    CommandEntry{"repo_close", CommandMode::Async, repo_close},
    CommandEntry{"git_status", CommandMode::Async, git_status},
    CommandEntry{"git_stage", CommandMode::Async, git_stage},
    CommandEntry{"git_unstage", CommandMode::Async, git_unstage},
    CommandEntry{"git_discard", CommandMode::Async, git_discard},
    CommandEntry{"git_set_identity", CommandMode::Async, git_set_identity},
    CommandEntry{"git_config_get", CommandMode::Async, git_config_get},
    CommandEntry{"git_init", CommandMode::Async, git_init},
    CommandEntry{"git_clone", CommandMode::Async, git_clone},
};

}  // namespace

std::span<const CommandEntry> repo_commands() {
    return kCommands;
}

}  // namespace lb
