/*
 * Fills in posix_spawn attributes: the flags select what applies, and the two signal sets supply
 * their values.
 */
#include "src/base/session_spawn.h"

#include <signal.h>

#include <initializer_list>

namespace lb {

void init_session_spawn_attributes(posix_spawnattr_t& attr) {
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t def;
    sigemptyset(&def);
    // Exec resets caught signals itself but keeps ignored ones, so an ignored signal left out here
    // stays ignored.
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&def, s);
    posix_spawnattr_setsigdefault(&attr, &def);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
}

}  // namespace lb
