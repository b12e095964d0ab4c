#include "src/ssh/ssh_keys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "records/error.h"
#include "records/json_writer.h"
#include "src/base/files.h"
#include "src/git/process/program_run.h"
#include "src/git/process/ssh_host_lookup.h"
#include "src/git/process/text.h"
#include "src/ssh/ssh_files.h"

namespace lb {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxToolOutput = 1 << 20;

// The file's text, or none when it cannot be read as UTF-8 within the size cap.
std::optional<std::string> read_text(int dirfd, const std::string& name, bool follow) {
    auto t = read_regular_file_at(dirfd, name, follow, kMaxSshFileBytes);
    if (!t || !is_valid_utf8(*t)) return std::nullopt;
    return std::move(*t);
}

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

// The folder for the askpass helper: the user's runtime folder when it is a folder of this user
// that nobody else can enter, else the system's temporary folder.
fs::path askpass_parent() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
        struct stat st {};
        if (::lstat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
            return run;
    }
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
}

// The helper ssh-keygen runs for each passphrase prompt: it prints the passphrase it finds in its
// environment, so the passphrase is in no file and on no command line.
constexpr std::string_view kAskpassScript = "#!/bin/sh\nprintf '%s\\n' \"$LARCHBOW_KEYGEN_PASSPHRASE\"\n";

TextResult<fs::path> write_askpass(const fs::path& dir) {
    const auto path = dir / "askpass";
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd || ::fchmod(fd.get(), 0700) != 0) return ErrorText{"Cannot write askpass helper: " + os_error_text(errno)};
    std::string_view rest = kAskpassScript;
    while (!rest.empty()) {
        const auto n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorText{"Cannot write askpass helper: " + os_error_text(errno)};
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return path;
}

void wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = '\0';
}

}  // namespace

std::string shown_output(std::string_view bytes) {
    return std::string(trim_unicode(sanitize_utf8(bytes)));
}

std::string_view guess_key_type(std::string_view name, std::string_view contents) {
    for (std::string_view t : {"ed25519", "rsa", "ecdsa", "dsa"})
        if (name.find(t) != std::string_view::npos) return t;
    // Only the armour lines say what a key is: the encoded body is random letters, and would name
    // "EC" or "RSA" by chance.
    std::string armour;
    for_each_line(contents, [&](std::string_view line) {
        line = trim_unicode(line);
        if (line.starts_with("-----BEGIN ")) armour.append(line).push_back('\n');
    });
    static constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
        {"RSA", "rsa"}, {"EC", "ecdsa"}, {"DSA", "dsa"}, {"OPENSSH", "ed25519"}};
    for (const auto& [mark, type] : kMarks)
        if (armour.find(mark) != std::string::npos) return type;
    return "unknown";
}

std::vector<SshKeyInfo> detect_ssh_keys() {
    std::vector<SshKeyInfo> keys;
    const auto dir = ssh_directory();
    if (!dir) return keys;
    UniqueFd fd(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return keys;
    DIR* listing = ::fdopendir(::dup(fd.get()));
    if (!listing) return keys;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(listing);

    for (const auto& raw : names) {
        const std::string_view n = raw;
        if (n.ends_with(".pub") || n.starts_with("known_hosts") || n.starts_with("config") ||
            n.starts_with("authorized_keys"))
            continue;
        struct stat st {};
        if (::fstatat(fd.get(), raw.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto content = read_text(fd.get(), raw, true).value_or(std::string());
        SshKeyInfo info;
        info.name = sanitize_utf8(raw);
        info.path = sanitize_utf8((*dir / raw).string());
        info.key_type = std::string(guess_key_type(info.name, content));
        const auto pub = raw + ".pub";
        info.has_public_key = std::find(names.begin(), names.end(), pub) != names.end();
        if (info.has_public_key) {
            if (auto text = read_text(fd.get(), pub, true)) {
                const auto trimmed = trim_unicode(*text);
                if (!trimmed.empty()) info.public_key = std::string(trimmed);
            }
        }
        keys.push_back(std::move(info));
    }
    return keys;
}

TextResult<std::vector<SshKeyInfo>> ssh_detect_keys() {
    return detect_ssh_keys();
}

std::optional<std::string> validate_key_filename(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos ||
        is_protected_ssh_file(name))
        return "Invalid key filename: " + std::string(name);
    return std::nullopt;
}

std::vector<std::string> keygen_args(std::string_view key_type, std::string_view comment, bool with_passphrase,
                                     std::string_view key_path) {
    std::vector<std::string> args{"-q", "-t"};
    if (key_type == "rsa") {
        args.insert(args.end(), {"rsa", "-b", "4096"});
    } else if (key_type == "ecdsa") {
        args.emplace_back("ecdsa");
    } else {
        args.emplace_back("ed25519");
    }
    args.insert(args.end(), {"-C", std::string(comment)});
    if (!with_passphrase) args.insert(args.end(), {"-N", ""});
    args.insert(args.end(), {"-f", std::string(key_path)});
    return args;
}

TextResult<SshKeygenResponse> ssh_keygen(SSHKeygenRequest req) {
    const auto refuse = [](std::string error) {
        SshKeygenResponse r;
        r.error = std::move(error);
        return r;
    };
    const auto dir = ssh_directory();
    if (!dir) return ErrorText{"Cannot create ~/.ssh: " + os_error_text(ENOENT)};
    struct stat st {};
    if (::stat(dir->c_str(), &st) != 0) {
        if (const int err = make_private_folders(*dir)) return ErrorText{"Cannot create ~/.ssh: " + os_error_text(err)};
    }

    std::string name;
    if (req.filename) name = std::string(trim_unicode(*req.filename));
    if (name.empty()) {
        name = "id_" + req.key_type + "_larchbow";
        for (auto& c : name)
            if (c == ' ' || c == '/') c = '_';
    }
    if (auto bad = validate_key_filename(name)) return refuse(std::move(*bad));
    const bool with_passphrase = req.passphrase && !req.passphrase->empty();
    // ssh-keygen reads a passphrase up to its first line break, and a comment is one line of the
    // public key file: either would silently become something else than what was asked for.
    // A NUL would cut either short where the system reads it.
    if (with_passphrase && has_nul(*req.passphrase))
        return refuse("Invalid passphrase: it must not contain NUL");
    if (with_passphrase && has_line_break(*req.passphrase))
        return refuse("Invalid passphrase: it must not contain line breaks");
    if (has_nul(req.email)) return refuse("Invalid key comment: it must not contain NUL");
    if (has_line_break(req.email)) return refuse("Invalid key comment: it must not contain line breaks");

    // Whatever is there (also a link to nowhere, which ssh-keygen would write through) stays, and so
    // does a public key file of the same name.
    const auto key_path = *dir / name;
    for (const auto& p : {key_path, fs::path(key_path.string() + ".pub")})
        if (::lstat(p.c_str(), &st) == 0)
            return refuse("Key already exists: " + p.string() + ". Delete or choose a different filename.");

    const auto askpass_in = askpass_parent();
    auto askpass_dir = ScratchFolder::create(askpass_in, "larchbow-askpass");
    if (!askpass_dir)
        return ErrorText{"Cannot create askpass dir: " + askpass_dir.error().text + " at path \"" +
                         (askpass_in / "larchbow-askpassXXXXXX").string() + "\""};
    if (::lstat(askpass_dir->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return ErrorText{"Cannot create askpass dir: " + os_error_text(EPERM) + " at path \"" +
                         askpass_dir->path().string() + "\""};

    const auto program = find_program("ssh-keygen");
    if (!program) return ErrorText{"Failed to run ssh-keygen: " + os_error_text(ENOENT)};
    ProgramCall call{*program, keygen_args(req.key_type, req.email, with_passphrase, key_path.string()),
                     kKeygenTimeLimit, kMaxToolOutput};
    if (with_passphrase) {
        auto helper = write_askpass(askpass_dir->path());
        if (!helper) return std::move(helper).error();
        call.env = {{"SSH_ASKPASS", helper->string()},
                    {"SSH_ASKPASS_REQUIRE", "force"},
                    {"LARCHBOW_KEYGEN_PASSPHRASE", *req.passphrase}};
    }
    auto run = run_program(call);
    if (with_passphrase) {
        wipe(call.env.back().second);
        wipe(*req.passphrase);
    }
    if (!run) return ErrorText{"Failed to run ssh-keygen: " + run.error().text};
    if (run->exit_code != 0) {
        auto err = shown_output(run->err);
        return refuse(err.empty() ? "ssh-keygen failed" : std::move(err));
    }
    SshKeygenResponse ok;
    ok.success = true;
    ok.path = key_path.string();
    ok.public_key = read_text(AT_FDCWD, key_path.string() + ".pub", false);
    return ok;
}

TextResult<SshAgentAddResponse> ssh_agent_add(SSHAgentAddRequest req) {
    // A blank name would be looked up relative to this program's own folder.
    if (trim_unicode(req.key_path).empty()) return ErrorText{"path must not be empty"};
    struct stat st {};
    if (::stat(req.key_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return SshAgentAddResponse{false, "Key not found: " + req.key_path};
    if (req.passphrase && !req.passphrase->empty()) {
        wipe(*req.passphrase);
        return SshAgentAddResponse{false, "Passphrase-protected keys: unlock via system agent / ssh-add first"};
    }
    const auto program = find_program("ssh-add");
    if (!program) return ErrorText{"ssh-add failed to spawn: " + os_error_text(ENOENT)};
    // The agent is the one of this session (SSH_AUTH_SOCK as inherited); ssh-add never asks for
    // anything, on a terminal or through an askpass program.
    ProgramCall call{*program, {"--", req.key_path}, kAgentTimeLimit, kMaxToolOutput, {{"SSH_ASKPASS_REQUIRE", "never"}}};
    auto run = run_program(call);
    if (!run) return ErrorText{"ssh-add failed to spawn: " + run.error().text};
    if (run->exit_code == 0) return SshAgentAddResponse{true, "Key added to agent: " + req.key_path};
    return SshAgentAddResponse{false, shown_output(run->err)};
}

}  // namespace lb
