#pragma once
// Reading `git blame --porcelain`, in one pass, whole or as it arrives.
//
// Each line of the file comes as a header ("<hash> <orig-line> <final-line>[ <count>]"), the
// commit's details the first time that commit is met ("author ...", "author-time ...", ...), and
// the line itself after a tab. Git leaves the details out for every later group of the same
// commit, so they are kept per hash for the whole output.
//
//   BlamePorcelainReader reader;
//   call.on_stdout = [&](std::string_view piece) {
//       reader.feed(piece, [&](const BlameLineView& line) { write_json(w, line); });
//   };
//   ...
//   reader.finish(emit);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/answers_history_tools.h"
#include "src/git/process/text.h"

namespace lb {

// The running state over the lines of one output.
class BlamePorcelainState {
  public:
    BlamePorcelainState();
    BlamePorcelainState(const BlamePorcelainState&) = delete;
    BlamePorcelainState& operator=(const BlamePorcelainState&) = delete;

    // One line without its line ending. A line of the file answers its record, whose views stay
    // valid until the next call; every other line answers nothing.
    std::optional<BlameLineView> read_line(std::string_view line);

  private:
    struct Commit {
        std::string author;
        std::int64_t time_ms = 0;
    };
    void enter(std::string_view hash);

    std::unordered_map<std::string, Commit> commits_;
    std::string hash_;
    Commit* current_;  // the entry of hash_: node-based, so it stays put as the map grows
    std::uint32_t line_number_ = 0;
};

// Lines of streamed output: a line ends at "\n" (a "\r" right before it belongs to the ending);
// text after the last "\n" is a last line. Only a line cut between two pieces is copied.
class BlamePorcelainReader {
  public:
    template <class Emit>
    void feed(std::string_view piece, Emit&& emit) {
        lines_.feed(piece, [&](std::string_view line) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (auto rec = state_.read_line(line)) emit(*rec);
        });
    }

    template <class Emit>
    void finish(Emit&& emit) {
        lines_.finish([&](std::string_view line) {
            if (auto rec = state_.read_line(line)) emit(*rec);
        });
    }

  private:
    BlamePorcelainState state_;
    LineStream lines_;
};

// Every line record of a whole output, in order; it never fails (unreadable lines are skipped).
std::vector<BlameLine> parse_blame_porcelain(std::string_view out);

}  // namespace lb
