#pragma once
// The larchbow-headless program run as a child with its stdin and stdout as pipes, for tests that
// drive it one request line at a time and use what an answer hands out in later requests.
#include <sys/types.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lb::test {

class HeadlessProgram {
  public:
    // Runs the program named by LARCHBOW_HEADLESS; running() says whether it started.
    HeadlessProgram();
    // Runs `exe` (nothing runs when it is null).
    explicit HeadlessProgram(const char* exe);
    ~HeadlessProgram();
    HeadlessProgram(const HeadlessProgram&) = delete;
    HeadlessProgram& operator=(const HeadlessProgram&) = delete;

    bool running() const { return pid_ > 0; }
    // The program's process id (-1 when it did not start), for a test that kills it.
    pid_t pid() const { return pid_; }

    // Writes {"id": <next number>, "cmd": cmd, "args": args} as one line and reads lines until the
    // answer with that id, passing over events. Null when the program's output ends first.
    nlohmann::json call(std::string_view cmd, const nlohmann::json& args);
    // The same with `req` as the one argument: "args": {"req": req}.
    nlohmann::json call_req(std::string_view cmd, const nlohmann::json& req);
    // Writes the call's line without waiting for its answer; its id (-1 when nothing runs).
    int send(std::string_view cmd, const nlohmann::json& args);
    // The answer with `id` among the lines read so far; null when none has been read.
    nlohmann::json answer(int id) const;

    // Every event read so far, in order (events arrive while answers are awaited too).
    const std::vector<nlohmann::json>& events() const { return events_; }
    // Reads until an event for which `pred` holds has been read (one read before counts); false
    // when the output ends or nothing arrives for 30 s.
    bool wait_event(const std::function<bool(const nlohmann::json&)>& pred);

    // Opens the repository at `path`: its repo_id, or "" (and a failed expectation) when it does not open.
    std::string open_repo(const std::string& path);

    // Closes the program's input and waits for it to end: its exit code, -1 when it did not exit.
    int finish();
    // The same, reading the program's output to its end meanwhile (its events and answers are kept);
    // a program whose output stays silent for 30 s without ending is killed, and the answer is -1.
    int finish_reading();

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int next_id_ = 0;
    std::string buf_;  // read but not yet taken
    std::vector<nlohmann::json> events_;
    std::vector<nlohmann::json> answers_;  // answers that no call() waited for
    bool output_ended_ = false;
    // An event or an answer that no call() waits for, kept for the test to look at.
    void keep(nlohmann::json line);
    // The next line as JSON; null when the output ends or stays silent for `timeout_ms` (-1: no limit).
    nlohmann::json next_line(int timeout_ms);
};

// The error record an answer carries as text in "err", parsed; an empty object (and a failed
// expectation) when the answer is not an error.
nlohmann::json error_record(const nlohmann::json& answer);

}  // namespace lb::test
