#pragma once
// Answers of the history tools: blame, the reflog and bisect. Commit search answers the history
// commands' CommitListResponse (answers_history.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lb {

class JsonWriter;

// One line of a blamed file and the commit that last changed it.
struct BlameLine {
    std::uint32_t line_number = 0;
    std::string content;
    std::string sha;
    std::string author;
    std::int64_t date = 0;  // the commit's author time, milliseconds since the epoch
};

// The same line as views, for an answer written while Git's output is read.
struct BlameLineView {
    std::uint32_t line_number = 0;
    std::string_view content;
    std::string_view sha;
    std::string_view author;
    std::int64_t date = 0;
};

struct BlameResponse {
    std::string repo_id;
    std::vector<BlameLine> lines;
};

struct ReflogEntry {
    std::string sha;
    std::string short_sha;
    std::string action;
    std::string message;
    std::int64_t date = 0;  // milliseconds since the epoch
};

struct ReflogResponse {
    std::string repo_id;
    std::vector<ReflogEntry> entries;
};

// The answer of every bisect step: what Git printed.
struct BisectResponse {
    std::string repo_id;
    std::string output;
};

void write_json(JsonWriter& w, const BlameLineView& v);

// Writes the lines of one blame answer in order, as write_json does: the members a line shares
// with its commit (sha, author, date) are encoded once for each run of lines of that commit, not
// once per line: a large file committed once is one run.
class BlameLineWriter {
  public:
    void write(JsonWriter& w, const BlameLineView& v);

  private:
    std::string sha_;
    std::string author_;
    std::int64_t date_ = 0;
    std::string members_;  // "sha":…,"author":…,"date":… of the commit above
    std::string line_;
};
void write_json(JsonWriter& w, const BlameLine& v);
void write_json(JsonWriter& w, const ReflogEntry& v);

// A blame answer written piece by piece: the opening up to the list of lines, the lines, then the
// close. encode(BlameResponse) writes the same text.
void open_blame_response(JsonWriter& w, std::string_view repo_id);
void close_blame_response(JsonWriter& w);

std::string encode(const BlameResponse& r);
std::string encode(const ReflogResponse& r);
std::string encode(const BisectResponse& r);

}  // namespace lb
