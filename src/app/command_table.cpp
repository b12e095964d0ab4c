#include "src/app/command_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "src/app/command_areas.h"

namespace lb {

namespace {

// Command names are 7 to 29 bytes long; anything else cannot match.
constexpr std::size_t kMinName = 7;
constexpr std::size_t kMaxName = 29;

const std::vector<CommandRow>& table() {
    static const std::vector<CommandRow> t = [] {
        std::vector<CommandRow> v;
        for (std::size_t i = 0; i < kAreaCount; ++i) {
            auto entries = kAreas[i]();
            v.insert(v.end(), entries.begin(), entries.end());
        }
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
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

const CommandRow* find_command(std::string_view name) {
    if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
    const auto& t = table();
    auto it = std::lower_bound(t.begin(), t.end(), name,
                               [](const CommandRow& e, std::string_view n) { return e.name < n; });
    if (it == t.end() || it->name != name) return nullptr;
    return &*it;
}

std::span<const CommandRow> all_commands() {
    return table();
}

std::vector<ArgumentShape> arguments_of(const CommandRow& row) {
    if (!row.own_arguments.empty()) return {row.own_arguments.begin(), row.own_arguments.end()};
    if (row.arg_type.empty()) return {};
    return {ArgumentShape{row.arg_key, row.arg_type}};
}

}  // namespace lb
