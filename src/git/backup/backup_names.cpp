// Backup reference names, times, slugs, pruning selection and the failure record: pure functions.
#include <cstdio>

#include "src/git/backup/backup.h"
#include "records/json_writer.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::size_t kRetained = 50;

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Counts from 0000-03-01 instead. With years that start in March the leap day comes last and
    // shifts no other month.
    z += 719468;
    // Division truncates toward zero, so negative days are shifted to round down: -1 gives era -1
    // and day 146096 within it.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before. Day 0 gives year 1969, month 1,
    // day 1 up to here, and becomes 1970.
    if (m <= 2) ++y;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // Plain division would turn -1 ms into second 0; rounding down gives -1, the last second of
    // 1969.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

// Dashes are neither merged nor trimmed: "Fix é!" becomes "fix---", one dash each for the space,
// the two-byte letter and the mark.
std::string slugify_ascii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
            ++i;
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
            ++i;
        } else {
            out.push_back('-');
            // One character, or one replaced ill-formed sequence.
            i += utf8_step(text, i).length;
        }
    }
    return out;
}

std::optional<std::int64_t> backup_ref_millis(std::string_view name) {
    if (name.size() < kBackupRefNamespace.size() || !name.starts_with(kBackupRefNamespace))
        return std::nullopt;
    std::size_t i = kBackupRefNamespace.size();
    while (i < name.size() && name[i] == '/') ++i;
    std::size_t j = i;
    while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
    // The digits must come directly after the namespace and its slashes; what follows them is
    // ignored.
    if (j == i) return std::nullopt;
    return parse_i64(name.substr(i, j - i));
}

std::string format_backup_time(std::int64_t millis) {
    const std::int64_t secs = floor_div(millis, 1000);
    const std::int64_t days = floor_div(secs, 86400);
    // Within 0 to 86399 even for times before 1970, as days was rounded down.
    const std::int64_t rem = secs - days * 86400;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    const auto hh = static_cast<int>(rem / 3600), mm = static_cast<int>(rem / 60 % 60),
               ss = static_cast<int>(rem % 60);
    char buf[64];
    // The sign is printed apart so that the year's digits are still padded to four: -5 gives
    // "-0005".
    int n = std::snprintf(buf, sizeof buf, "%s%04lld-%02u-%02uT%02d:%02d:%02d+00:00", y < 0 ? "-" : "",
                          static_cast<long long>(y < 0 ? -y : y), m, d, hh, mm, ss);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string select_expired_backups(std::string_view listing, std::int64_t cutoff_ms) {
    std::string out;
    std::size_t line_no = 0;
    for_each_line(listing, [&](std::string_view line) {
        // Counts by position, whatever the age, so the listing must come newest first. Of 52 lines
        // only the last two can be selected.
        if (line_no++ < kRetained) return;
        auto ms = backup_ref_millis(line);
        // A time equal to the cutoff is kept, while a name without a readable time is selected.
        if (ms && *ms >= cutoff_ms) return;
        out.append("delete ").append(line).push_back('\n');
    });
    return out;
}

// Gives 0 for dot files and the listed extensions in either case, else 1: "conf/App.JSON" is 0,
// "build/main.o" is 1.
int ignored_file_class(std::string_view path) {
    auto slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (auto& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // A path ending in "/" leaves no name, and front() below needs at least one character.
    if (name.empty()) return 1;
    if (name.front() == '.') return 0;
    for (std::string_view ext :
         {".pem", ".key", ".json", ".yml", ".yaml", ".toml", ".ini", ".conf", ".local"}) {
        if (std::string_view(name).ends_with(ext)) return 0;
    }
    return 1;
}

GitCommandError backup_failed_error(std::string_view op, GitCommandError err) {
    GitCommandError out;
    out.code = ErrorCode::GitCommandFailed;
    out.message = "backup before ";
    out.message.append(op).append(" failed, nothing was changed: ").append(err.message);
    // Set to an empty string when err has none, so the result always carries this field.
    out.git_stderr = err.git_stderr ? std::move(*err.git_stderr) : std::string();
    out.repo_id = std::nullopt;
    return out;
}

}  // namespace lb
