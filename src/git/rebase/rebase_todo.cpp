// The todo of an interactive rebase: the plan's rules, the lines Git reads, and the check of the
// plan against the commits the rebase replays.
#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "src/git/process/text.h"
#include "src/git/rebase/rebase.h"
#include "src/git/state/conflict_state.h"

namespace lb {

namespace {

constexpr std::array<std::string_view, 6> kActions = {"pick", "edit", "drop", "fixup", "squash", "reword"};

// An id in a plan: an abbreviation of at least this many digits, or a whole id. The repository's
// own id length is known once the commits being rebased are listed (match_plan_to_range).
constexpr std::size_t kShortestPlanId = 7;

bool is_chain_action(std::string_view a) {
    return a == "fixup" || a == "squash" || a == "drop";
}

// A new message counts only when it has more than white space.
const std::string* counted_message(const RebaseTodoItem& item) {
    if (!item.new_message || trim_unicode(*item.new_message).empty()) return nullptr;
    return &*item.new_message;
}

GitCommandError refused(std::string_view message) {
    return invalid_argument_error(message);
}

GitCommandError refused(std::string_view message, std::string_view value) {
    std::string m(message);
    m += value;
    return invalid_argument_error(m);
}

Result<void> validate(std::span<const RebaseTodoItem> items) {
    if (items.empty()) return refused("rebase todo list must not be empty");
    bool kept = false;
    for (const auto& item : items) {
        const std::string_view a = item.action;
        if (std::find(kActions.begin(), kActions.end(), a) == kActions.end())
            return refused("unsupported rebase action: ", item.action);
        if (!is_object_id_prefix(item.sha, kShortestPlanId))
            return refused("invalid commit id in rebase todo: ", item.sha);
        if (a == "pick" || a == "edit" || a == "reword") {
            kept = true;
        } else if (a == "drop") {
            if (counted_message(item)) return refused("a dropped commit can't get a new message");
        } else {
            if (!kept) return refused("the first kept commit can't be squash or fixup");
            if (counted_message(item))
                return refused("set the new message on the first commit of a squash chain");
            kept = true;
        }
    }
    if (!kept) return refused("at least one commit must be kept");
    return {};
}

std::string line(std::string_view action, std::string_view sha) {
    std::string l(action);
    l += ' ';
    l += sha;
    return l;
}

std::string lower_hex(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

Result<RebaseTodo> build_rebase_todo(std::span<const RebaseTodoItem> items, std::string_view folder) {
    if (auto v = validate(items); !v) return std::move(v).error();

    RebaseTodo todo;
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < items.size()) {
        const auto& item = items[i];
        if (item.action == "drop") {
            lines.push_back(line("drop", item.sha));
            ++i;
            continue;
        }
        // The chain: the fixups, squashes and drops that follow, less the drops at its end.
        std::size_t end = i + 1;
        while (end < items.size() && is_chain_action(items[end].action)) ++end;
        while (end > i + 1 && items[end - 1].action == "drop") --end;

        if (const std::string* message = counted_message(item)) {
            const std::size_t n = todo.messages.size();
            lines.push_back(rebase_base_line(folder, n));
            lines.push_back(line(item.action == "edit" ? "edit" : "pick", item.sha));
            // Inside a chain that gets a new message a squash is a fixup: the message replaces
            // whatever Git would have combined.
            for (std::size_t k = i + 1; k < end; ++k)
                lines.push_back(line(items[k].action == "drop" ? "drop" : "fixup", items[k].sha));
            std::string text = *message;
            if (text.empty() || text.back() != '\n') text += '\n';
            todo.messages.push_back(std::move(text));
            // The files are named relative to the Git folder and found by the shell when the lines
            // run: the repository's own location (any text, line breaks included) never enters
            // the todo, where a line break would end the line and start a command of its own.
            lines.push_back(rebase_amend_line(folder, n));
        } else {
            lines.push_back(line(item.action == "reword" ? "pick" : item.action, item.sha));
            for (std::size_t k = i + 1; k < end; ++k) lines.push_back(line(items[k].action, items[k].sha));
        }
        i = end;
    }
    for (const auto& l : lines) {
        todo.text += l;
        todo.text += '\n';
    }
    return todo;
}

std::optional<std::string_view> todo_word_read_as_comment(std::string_view todo, char comment) {
    std::optional<std::string_view> found;
    for_each_line(todo, [&](std::string_view l) {
        // Git takes the blanks before a line's command off before it looks for the character.
        l.remove_prefix(std::min(l.find_first_not_of(" \t"), l.size()));
        if (!found && !l.empty() && l.front() == comment) found = l.substr(0, l.find_first_of(" \t"));
    });
    return found;
}

Result<std::vector<RebaseTodoItem>> match_plan_to_range(std::span<const RebaseTodoItem> items,
                                                        std::vector<std::string> range) {
    const std::size_t id_length = range.empty() ? kLongestObjectId : range.front().size();
    for (auto& id : range) id = lower_hex(id);
    std::sort(range.begin(), range.end());
    std::vector<bool> named(range.size(), false);
    std::vector<RebaseTodoItem> out(items.begin(), items.end());
    for (auto& item : out) {
        if (!is_object_id_prefix(item.sha, kShortestPlanId, id_length))
            return refused("invalid commit id in rebase todo: ", item.sha);
        const std::string prefix = lower_hex(item.sha);
        const auto first = std::lower_bound(range.begin(), range.end(), prefix);
        auto last = first;
        while (last != range.end() && last->compare(0, prefix.size(), prefix) == 0) ++last;
        if (first == last) return refused("rebase todo names a commit that is not being rebased: ", item.sha);
        if (last - first > 1) return refused("ambiguous commit id in rebase todo: ", item.sha);
        const auto at = static_cast<std::size_t>(first - range.begin());
        if (named[at]) return refused("rebase todo names a commit twice: ", item.sha);
        named[at] = true;
        item.sha = *first;
    }
    for (std::size_t k = 0; k < range.size(); ++k) {
        if (named[k]) continue;
        std::string m = "rebase todo leaves out commit ";
        m += range[k];
        m += ": list it, or drop it with a \"drop\" item";
        return refused(m);
    }
    return out;
}

}  // namespace lb
