#pragma once
// Opening a URL in the user's default browser (xdg-open, the URL as its one argument).
#include <string>

#include "records/result.h"

namespace lb {

// An opener that fails within about 2 s gives "Failed to open browser: {}"; one still running
// then counts as opened and is reaped when it ends.
TextResult<void> open_in_browser(const std::string& url);

}  // namespace lb
