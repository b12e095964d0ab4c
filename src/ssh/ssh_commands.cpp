// The SSH commands' rows. The file and process work runs inline on the task's worker thread; only
// ssh_dir answers on the calling thread.
#include <span>

#include "records/answers_ssh.h"
#include "src/lib/command.h"
#include "src/ssh/ssh_config_block.h"
#include "src/ssh/ssh_connection.h"
#include "src/ssh/ssh_files.h"
#include "src/ssh/ssh_keys.h"

namespace lb {

namespace {

TextResult<std::string> ssh_dir() {
    return ssh_dir_path();
}

constexpr CommandRow kRows[] = {
    command<ssh_dir>("ssh_dir", CommandMode::Sync),
    command<ssh_detect_keys>("ssh_detect_keys", CommandMode::AsyncNoInput),
    command<ssh_read_text_file>("ssh_read_text_file", CommandMode::Async, "path"),
    command<ssh_write_text_file>("ssh_write_text_file"),
    command<ssh_keygen>("ssh_keygen"),
    command<ssh_agent_add>("ssh_agent_add"),
    command<ssh_test_connection>("ssh_test_connection"),
    command<ssh_write_config>("ssh_write_config"),
};

}  // namespace

std::span<const CommandRow> ssh_commands() {
    return kRows;
}

}  // namespace lb
