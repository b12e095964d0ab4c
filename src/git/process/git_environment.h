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
#include <utility>
#include <vector>

namespace lb {

// Whether an inherited variable of this name reaches Git. Names compare exactly, as the system's
// environment does.
bool inherited_by_git(std::string_view name);

// The names in this process's environment that inherited_by_git refuses, in their order there.
std::vector<std::string> withheld_from_git();

// Whether a trace variable's value sends Git's trace lines into its own standard output, where the
// program reads what it asked Git for: an absolute path that reaches the system's folder of
// process files on its way (/proc/self/fd/1, /dev/stdout and /dev/fd/1 are links into it, as may
// be a link of the user's). Git takes "1" and "true" for standard error, and a path that reaches
// no such folder for a file of its own.
bool trace_reaches_standard_output(std::string_view value);

// The tracing variables a Git of ours gets so that no trace lands in the output read from it:
// - each tracing variable of this process whose value trace_reaches_standard_output, with "2": its
//   lines go to Git's standard error instead (as "1" would send them), in their order there;
// - each trace2 target (GIT_TRACE2, GIT_TRACE2_PERF, GIT_TRACE2_EVENT) that this process leaves
//   unset or empty, with "0": Git then takes the target from the user's global or system
//   configuration (trace2.normalTarget, trace2.perfTarget, trace2.eventTarget), which no check here
//   sees and which may well be standard output. A variable set to a target comes before the
//   configuration, so the user's own trace variables keep tracing where they say.
// Git LFS reads GIT_TRACE the same way, and hands all of them on to the Git it runs.
std::vector<std::pair<std::string, std::string>> git_trace_settings();

}  // namespace lb
