/*
 * Joins the rows of the command areas into one table sorted by name and answers lookups from it by
 * binary search. The table is built on the first call that needs it and never changed afterwards,
 * so the row pointers and spans handed out stay valid until the program's statics are destroyed.
 */
#include "src/app/command_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "src/app/command_areas.h"

namespace lb {

namespace {

// The rows sorted by name, and the shortest and longest name: a name outside those lengths is no
// command, found without a search.
struct SortedRows {
    std::vector<CommandRow> rows;
    std::size_t shortest = 0;
    std::size_t longest = 0;
};

const SortedRows& table() {
    // A local static is initialised exactly once, even when several threads arrive together.
    static const SortedRows t = [] {
        SortedRows sorted;
        auto& v = sorted.rows;
        for (std::size_t i = 0; i < kAreaCount; ++i) {
            auto entries = kAreas[i]();
            v.insert(v.end(), entries.begin(), entries.end());
        }
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        // After the sort equal names are neighbours, so comparing each row with the one before
        // finds every duplicate.
        for (std::size_t i = 1; i < v.size(); ++i) {
            if (v[i].name == v[i - 1].name) {
                std::fprintf(stderr, "command %.*s registered twice\n", static_cast<int>(v[i].name.size()),
                             v[i].name.data());
                std::abort();
            }
        }
        const auto [shortest, longest] = std::minmax_element(
            v.begin(), v.end(), [](const auto& a, const auto& b) { return a.name.size() < b.name.size(); });
        // Without rows both iterators are the end and must not be read; the lengths then stay 0.
        if (shortest != v.end()) {
            sorted.shortest = shortest->name.size();
            sorted.longest = longest->name.size();
        }
        return sorted;
    }();
    return t;
}

}  // namespace

const CommandRow* find_command(std::string_view name) {
    const auto& t = table();
    if (name.size() < t.shortest || name.size() > t.longest) return nullptr;
    auto it = std::lower_bound(t.rows.begin(), t.rows.end(), name,
                               [](const CommandRow& e, std::string_view n) { return e.name < n; });
    // The search gives the first row not less than the name, which may be another command: with
    // "pull" and "push" present, "pulp" lands on "push".
    if (it == t.rows.end() || it->name != name) return nullptr;
    return &*it;
}

std::span<const CommandRow> all_commands() {
    return table().rows;
}

std::vector<ArgumentShape> arguments_of(const CommandRow& row) {
    if (!row.own_arguments.empty()) return {row.own_arguments.begin(), row.own_arguments.end()};
    if (row.arg_type.empty()) return {};
    return {ArgumentShape{row.arg_key, row.arg_type}};
}

}  // namespace lb
