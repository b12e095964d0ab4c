#pragma once
// The stream that a piece of a held answer (held_answers.h) goes to the page through, as the response
// of our "ipc" scheme. The web view reads it on the main loop, 8 KiB asked at a time; this stream
// gives less than WebKit's IPC carries inside one message (more goes through a region of shared
// memory made for each read, at several times the cost on both sides), and finishes each read at
// idle priority, after whatever else the main loop has to do: other calls, their answers, drawing.
#include <gio/gio.h>

#include "src/platform/gtk/held_answers.h"

namespace lb::gtk {

inline constexpr std::size_t kAnswerReadBytes = 4000;

// A new stream over `slice` (a reference the caller owns).
GInputStream* answer_stream_new(HeldSlice slice);

}  // namespace lb::gtk
