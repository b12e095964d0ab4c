#pragma once
// The larchbow-headless program with a Git that writes a line for every run it is asked for
// (LARCHBOW_GIT_PATH names it) and then hands the run on to the real Git: what a command costs in
// Git runs, and that a refusal runs none.
//
//   CountedProgram counted;
//   const std::string id = counted.program().open_repo(repo.str());
//   EXPECT_EQ(counted.runs_of("git_status", {{"repo_id", id}}), (std::vector<std::string>{"status"}));
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/git_helpers.h"
#include "tests/support/headless_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb::test {

class CountedProgram {
  public:
    CountedProgram() : log_(dir_.path() / "runs") {
        const std::filesystem::path script = dir_.path() / "git";
        // The subcommand is the first word that is no option, past "-c name=value" and "-C dir".
        std::ofstream(script) << "#!/bin/sh\n"
                              << "for a; do case \"$prev\" in -c|-C) prev=; continue;; esac; case \"$a\" in "
                                 "-c|-C) prev=$a;; -*) ;; *) echo \"$a\" >> '"
                              << log_.string() << "'; break;; esac; done\n"
                              << "exec '" << real_git() << "' \"$@\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        ScopedEnv git_path("LARCHBOW_GIT_PATH", script.string());
        program_.emplace();
    }

    HeadlessProgram& program() { return *program_; }

    // The subcommands of the runs `cmd` caused, in order.
    std::vector<std::string> runs_of(std::string_view cmd, const nlohmann::json& req) {
        const std::size_t before = runs().size();
        answer_ = program_->call_req(cmd, req);
        auto all = runs();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    // The whole answer line of the last call of runs_of.
    const nlohmann::json& answer() const { return answer_; }

  private:
    std::vector<std::string> runs() const {
        return std::filesystem::exists(log_) ? lines(read_bytes(log_)) : std::vector<std::string>{};
    }

    TempDir dir_;
    std::filesystem::path log_;
    std::optional<HeadlessProgram> program_;
    nlohmann::json answer_;
};

}  // namespace lb::test
