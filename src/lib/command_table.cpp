/*
 * Joins the rows of the areas listed in kAreas into one vector sorted by name, and finds a command
 * in it by binary search. The vector is a function-local static: the first lookup or listing
 * builds it, concurrent first calls build it once, and since it never changes afterwards, pointers
 * to its rows stay valid. Names must be unique across the areas, which is checked as the vector is
 * built.
 */
#include "src/lib/command_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "src/lib/command_areas.h"

namespace lb {

namespace {

using AreaFn = std::span<const CommandEntry> (*)();

constexpr AreaFn kAreas[] = {
    biometric_commands,
    backup_commands,
    diff_commands,
    commit_commands,
    repo_commands,
    branch_commands,
    shell_commands,
};

// Command names are 7 to 29 bytes long; anything else cannot match.
constexpr std::size_t kMinName = 7;
// A row whose name falls outside these bounds would still be listed by all_commands, but
// find_command would never return it.
constexpr std::size_t kMaxName = 29;

const std::vector<CommandEntry>& table() {
    static const std::vector<CommandEntry> t = [] {
        std::vector<CommandEntry> v;
        for (auto area : kAreas) {
            auto entries = area();
            v.insert(v.end(), entries.begin(), entries.end());
        }
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        // Sorting puts equal names side by side, so comparing neighbours finds every duplicate. A
        // lookup could reach only one of the two rows.
        for (std::size_t i = 1; i < v.size(); ++i) {
            if (v[i].name == v[i - 1].name) {
                std::fprintf(stderr, "command %.*s registered twice\n", static_cast<int>(v[i].name.size()),
                             v[i].name.data());
                std::abort();
            }
        }
        return v;
    }();
    return t;
}

}  // namespace

const CommandEntry* find_command(std::string_view name) {
    if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
    const auto& t = table();
    auto it = std::lower_bound(t.begin(), t.end(), name,
                               [](const CommandEntry& e, std::string_view n) { return e.name < n; });
    // lower_bound gives the first row not less than the name, which may be another command: among
    // the shell rows, "splash_go" lands on splash_progress.
    if (it == t.end() || it->name != name) return nullptr;
    return &*it;
}

std::span<const CommandEntry> all_commands() { return table(); }

}  // namespace lb
