#pragma once
// The start-up attributes of every child this program runs (Git, gpg, a user's tool): a session of
// its own, so its own process group (stopped as a whole) and no controlling terminal to prompt or
// wait on; default handling of the signals this process may ignore or catch (an ignored SIGPIPE
// would otherwise be inherited), and no signal blocked.
#include <spawn.h>

namespace lb {

// Initialises `attr`; the caller destroys it.
void init_session_spawn_attributes(posix_spawnattr_t& attr);

}  // namespace lb
