#pragma once
// Item records of the commit, stash and status answers, and their encoders. The encoders write
// into the writer of the answer that holds the items (they are never an answer by themselves):
//
//   JsonWriter w;
//   w.begin_object().field("repo_id", id).key("commits").begin_array();
//   for (const CommitInfo& c : commits) write_json(w, c);
//   w.end_array().end_object();
//
// Absent optionals (FileStatus::old_path, RefDecoration::remote, StashEntry::branch) leave their
// key out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lb {

class JsonWriter;

struct GitIdentity {
    std::string name;
    std::string email;
};

enum class RefDecorationKind : std::uint8_t { Head, Branch, RemoteBranch, Tag, Stash };
const char* ref_decoration_kind_text(RefDecorationKind k);

struct RefDecoration {
    std::string name;
    RefDecorationKind type = RefDecorationKind::Branch;
    std::optional<std::string> remote;  // only for RemoteBranch
};

struct CommitInfo {
    std::string sha;
    std::string short_sha;
    std::string message;  // subject line
    std::string body;
    GitIdentity author;
    GitIdentity committer;
    std::vector<std::string> parents;
    std::int64_t timestamp = 0;  // author time, milliseconds since 1970
    std::vector<RefDecoration> refs;
};

struct StashEntry {
    std::uint32_t index = 0;
    std::string message;
    std::string sha;
    std::int64_t date = 0;  // milliseconds since 1970
    std::optional<std::string> branch;
};

struct FileStatus {
    std::string path;
    std::optional<std::string> old_path;
    std::string status;  // one letter
    bool staged = false;
};

void write_json(JsonWriter& w, const GitIdentity& v);
void write_json(JsonWriter& w, const RefDecoration& v);
void write_json(JsonWriter& w, const CommitInfo& v);
void write_json(JsonWriter& w, const StashEntry& v);
void write_json(JsonWriter& w, const FileStatus& v);

}  // namespace lb
