/*
 * Takes a command line apart in a single left-to-right scan and gives back either a program with
 * its arguments or the reason for refusing it, which a second step words as a Git error. The quote
 * state decides what each byte means, so operators and white space count only outside quotes.
 * Placeholder names stay ordinary text during the scan and are replaced word by word once the
 * split has succeeded.
 */
#include "src/git/merge/tool_command_line.h"

#include "src/git/process/text.h"

namespace lb {

namespace {

// Bytes of the Unicode white-space character that starts at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    std::size_t pos = 0, len = 0;
    // Every white-space character is at most three bytes long in UTF-8.
    if (find_unicode_space(s.substr(i, 3), pos, len) && pos == 0) return len;
    return 0;
}

bool is_operator(char c) {
    return c == '&' || c == ';' || c == '<' || c == '>' || c == '`' || c == '|';
}

}  // namespace

std::string substitute_placeholders(std::string_view s, std::span<const Placeholder> pairs) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const Placeholder* hit = nullptr;
        for (const auto& p : pairs) {
            // Every text starts with an empty name, and a hit on one would advance `i` by 0, so
            // the loop would never end.
            if (!p.name.empty() && s.substr(i).starts_with(p.name)) {
                hit = &p;
                break;
            }
        }
        if (hit) {
            out += hit->value;
            i += hit->name.size();
        } else {
            out += s[i++];
        }
    }
    return out;
}

Expected<ToolCommand, CommandLineError> split_command_line(std::string_view text,
                                                           std::span<const Placeholder> pairs) {
    // The explicit length 3 is needed because the set begins with NUL, where a plain literal would
    // end. This runs before the scan, so quoting does not make these bytes acceptable.
    if (text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
        return CommandLineError::ShellOperators;
    enum class Quote { None, Single, Double } quote = Quote::None;
    std::vector<std::string> words;
    std::string current;
    bool started = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (quote == Quote::Single) {
            if (c == '\'') {
                quote = Quote::None;
            } else {
                current += c;
            }
            ++i;
            continue;
        }
        if (quote == Quote::Double) {
            if (c == '"') {
                // Backslash escapes only a double quote, and only in here: `"a\"b\c"` yields
                // `a"b\c`.
                quote = Quote::None;
            } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                ++i;
            } else {
                current += c;
            }
            ++i;
            continue;
        }
        // A separator may span several bytes, so `i` moves by its whole length. A run of them ends
        // one word only, since `started` is false after the first.
        if (const std::size_t sp = space_at(text, i)) {
            if (started) {
                words.push_back(std::move(current));
                current.clear();
                started = false;
            }
            i += sp;
            continue;
        }
        if (is_operator(c)) return CommandLineError::ShellOperators;
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') return CommandLineError::ShellOperators;
        if (c == '\'') {
            quote = Quote::Single;
        } else if (c == '"') {
            quote = Quote::Double;
        } else {
            current += c;
        }
        // Set by an opening quote too, so `""` counts as a word although `current` is empty.
        // Quoted and bare pieces that touch form one word: `a"b c"d` becomes `ab cd`.
        started = true;
        ++i;
    }
    if (quote != Quote::None) return CommandLineError::UnclosedQuote;
    if (started) words.push_back(std::move(current));
    // A quoted empty program, as in `"" x`, is refused like blank text; this keeps `program`
    // non-empty.
    if (words.empty() || words.front().empty()) return CommandLineError::Empty;

    ToolCommand cmd;
    cmd.program = std::move(words.front());
    cmd.args.reserve(words.size() - 1);
    for (std::size_t w = 1; w < words.size(); ++w) cmd.args.push_back(substitute_placeholders(words[w], pairs));
    return cmd;
}

std::string path_placeholder_value(std::string_view rel) {
    if (rel.starts_with('-')) return "./" + std::string(rel);
    return std::string(rel);
}

GitCommandError command_line_refusal(CommandLineError e, ToolKind tool, std::string_view repo_id) {
    std::string msg = tool == ToolKind::MergeTool ? "custom merge tool command " : "custom diff tool command ";
    switch (e) {
        case CommandLineError::ShellOperators:
            msg += "must not contain shell operators";
            break;
        case CommandLineError::UnclosedQuote:
            msg += "has an unclosed quote";
            break;
        case CommandLineError::Empty:
            msg += "is empty";
            break;
    }
    return with_repo_id(invalid_argument_error(msg), repo_id);
}

}  // namespace lb
