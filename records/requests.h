#pragma once
// The request records of the command interface, one file per area (records/requests_<area>.h),
// all included here. Decoding lives in records/decode.h.
//
// A record is a plain struct, fields in declared order, named as the JSON keys, with the commands
// that decode it in the comment above it (under the argument key `req` unless said otherwise).
// Conventions:
//  - a required field is a plain member;
//  - an optional field (absent or null gives none) is a std::optional;
//  - a defaulted field carries its default as the member initializer (decoding leaves it untouched
//    when the key is absent);
//  - an object of text to text is a std::map (one value per name, names in byte order);
//  - an enumeration is declared by its variants and their JSON texts (records/request_enum.h), its
//    enumerators spelled as the texts ("ff-only" is ff_only);
//  - a JSON key that is a C++ keyword gets a trailing underscore (`delete` is `delete_`), and the
//    one mixed-case key (`installId`) is spelled in snake_case.
//
// Each area file ends with the list of its records, LB_<AREA>_REQUESTS(X): one entry per record,
// `X(Name, fields...)`, where `F(member, Presence)` is a field whose JSON key is the member's name
// and `K("key", member, Presence)` one whose key differs. Presence is one of
//   Required  must be given; null is a type error;
//   Nullable  absent key or null gives none, but the array form needs the element;
//   Optional  absent key, missing element or null gives none;
//   Default   absent key or missing element keeps the member's initializer; null is a type error.
// A field that holds texts (a text, a list or a map of texts) may add their kind as a third
// argument: `F(path, Required, Path)` for a path, `F(message, Required, Message)` for the message
// of a commit Git makes, `F(content, Required, Free)` for free text, and nothing for a name, an id,
// an address or any other value. A NUL in a text is refused as the request is decoded, "path must
// not contain NUL" for a path, "message must not contain NUL" for a commit's message (Git refuses
// one there) and "argument must not contain NUL" for the others, since the system would read the
// text only up to it; only free text keeps one: what is written or shown as sent (file contents,
// other messages, patches), secrets and terminal input, never a path or a name (records/decode.h,
// TextKind), but for a name that its command only compares with names it holds or checks against
// an allow-list of characters without NUL, whose own refusal then answers a NUL.
// A record that another one holds comes before it. Everything else is made from these lists: the
// decoder's field tables, the decoding catalogue test, the request fuzz target and the tests that
// send a NUL in every path and name.
#include "records/requests_backup.h"
#include "records/requests_branches.h"
#include "records/requests_commit.h"
#include "records/requests_composer.h"
#include "records/requests_diff.h"
#include "records/requests_files.h"
#include "records/requests_flow.h"
#include "records/requests_history.h"
#include "records/requests_merge.h"
#include "records/requests_providers.h"
#include "records/requests_push.h"
#include "records/requests_rebase.h"
#include "records/requests_remotes.h"
#include "records/requests_repo.h"
#include "records/requests_settings.h"
#include "records/requests_sign_in.h"
#include "records/requests_sparse.h"
#include "records/requests_ssh.h"
#include "records/requests_stash.h"
#include "records/requests_submodules.h"
#include "records/requests_telemetry.h"
#include "records/requests_terminal.h"
#include "records/requests_tools.h"
#include "records/requests_watcher.h"
#include "records/requests_worktrees.h"

// Every request record of every area.
#define LB_REQUEST_RECORDS(X) \
    LB_REPO_REQUESTS(X)       \
    LB_COMMIT_REQUESTS(X)     \
    LB_DIFF_REQUESTS(X)       \
    LB_HISTORY_REQUESTS(X)    \
    LB_FILES_REQUESTS(X)      \
    LB_BRANCHES_REQUESTS(X)   \
    LB_REMOTES_REQUESTS(X)    \
    LB_PUSH_REQUESTS(X)       \
    LB_MERGE_REQUESTS(X)      \
    LB_STASH_REQUESTS(X)      \
    LB_REBASE_REQUESTS(X)     \
    LB_BACKUP_REQUESTS(X)     \
    LB_SETTINGS_REQUESTS(X)   \
    LB_TOOLS_REQUESTS(X)      \
    LB_COMPOSER_REQUESTS(X)   \
    LB_WORKTREES_REQUESTS(X)  \
    LB_SPARSE_REQUESTS(X)     \
    LB_SUBMODULES_REQUESTS(X) \
    LB_FLOW_REQUESTS(X)       \
    LB_WATCHER_REQUESTS(X)    \
    LB_TERMINAL_REQUESTS(X)   \
    LB_SSH_REQUESTS(X)        \
    LB_SIGN_IN_REQUESTS(X)    \
    LB_PROVIDERS_REQUESTS(X)  \
    LB_TELEMETRY_REQUESTS(X)
