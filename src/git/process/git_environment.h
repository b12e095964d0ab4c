#pragma once
// Which of this process's variables a Git of ours inherits. Every Git run (runner.h) and the Git
// behind a user's merge or diff tool take their environment from here: of the variables named
// GIT_*, only those a user sets for the transport (ssh, proxies, certificates, prompts for
// credentials), for tracing, for Git's configuration files and for the identity Git writes. Any
// other (one that points Git at another repository or index, reads every pathspec as a pattern,
// picks another merge algorithm, or one a later Git adds) would make Git do what no trial of ours
// models, and never reaches it; a run may still set one for itself.
#include <string>
#include <string_view>
#include <vector>

namespace lb {

// Whether an inherited variable of this name reaches Git. Names compare exactly, as the system's
// environment does.
bool inherited_by_git(std::string_view name);

// The names in this process's environment that inherited_by_git refuses, in their order there.
std::vector<std::string> withheld_from_git();

}  // namespace lb
