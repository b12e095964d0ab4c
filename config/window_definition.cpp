/*
 * Describes the program's two windows as plain data and forms the address of a built-in page. Both
 * definitions start hidden, so a window appears only once something shows it, and both take their
 * title from the caller. Their labels are the ones that the permission table grants commands to,
 * so a label changed here must change there too. No window is created in this code; the functions
 * only return values.
 */
#include "config/window_definition.h"

#include "config/csp.h"

namespace lb {
namespace {

// The pages' own background, so that nothing flashes before they paint.
constexpr RgbaColor kBackground{10, 15, 28, 255};

}  // namespace

// Gives one form of address whether or not the path starts with a slash: "/splashscreen.html" and
// "splashscreen.html" yield the same text. An empty path yields the origin followed by "/". The
// path is not escaped, so it must already be valid in a URL.
std::string page_url(const AppPage& page) {
    // A view into `page`, which is only read; the leading slashes are dropped from the view and
    // not from the caller's string.
    std::string_view path = page.path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Starting from kAppOrigin makes the page 'self' for the content policy and keeps it with the
    // local storage that is keyed by that origin.
    std::string url(kAppOrigin);
    url += '/';
    url += path;
    return url;
}

// Every member is spelled out, in declaration order, so that each window's definition reads as its
// full table.
WindowDefinition splashscreen_window_definition(const std::string& title) {
    // A small fixed panel: 360 by 280, centred, undecorated, above other windows, and neither
    // resizable, maximizable nor minimizable. Designated initialisers must follow the order of
    // declaration, so a new member has to be inserted at its own place. A member left out would
    // compile and quietly take its default, which is why unused ones are written as std::nullopt.
    return WindowDefinition{
        .label = "splashscreen",
        .create = true,
        .url = AppPage{"/splashscreen.html"},
        .userAgent = std::nullopt,
        .dragDropEnabled = true,
        .center = true,
        .x = std::nullopt,
        .y = std::nullopt,
        .width = 360.0,
        .height = 280.0,
        .minWidth = std::nullopt,
        .minHeight = std::nullopt,
        .maxWidth = std::nullopt,
        .maxHeight = std::nullopt,
        .preventOverflow = std::nullopt,
        .resizable = false,
        .maximizable = false,
        .minimizable = false,
        .closable = true,
        .title = title,
        .fullscreen = false,
        .focus = true,
        .focusable = true,
        .transparent = false,
        .maximized = false,
        .visible = false,
        .decorations = false,
        .alwaysOnBottom = false,
        .alwaysOnTop = true,
        .visibleOnAllWorkspaces = false,
        .contentProtected = false,
        .skipTaskbar = false,
        .windowClassname = std::nullopt,
        .noRedirectionBitmap = false,
        .theme = std::nullopt,
        .titleBarStyle = TitleBarStyle::Visible,
        .trafficLightPosition = std::nullopt,
        .hiddenTitle = false,
        .acceptFirstMouse = false,
        .tabbingIdentifier = std::nullopt,
        .additionalBrowserArgs = std::nullopt,
        .shadow = true,
        .windowEffects = std::nullopt,
        .incognito = false,
        .parent = std::nullopt,
        .proxyUrl = std::nullopt,
        .zoomHotkeysEnabled = false,
        .browserExtensionsEnabled = false,
        .useHttpsScheme = false,
        .devtools = std::nullopt,
        .backgroundColor = kBackground,
        .backgroundThrottling = std::nullopt,
        .javascriptDisabled = false,
        .allowLinkPreview = true,
        .disableInputAccessoryView = false,
        .dataDirectory = std::nullopt,
        .dataStoreIdentifier = std::nullopt,
        .scrollBarStyle = ScrollBarStyle::Default,
        .limitNavigationsToAppBoundDomains = false,
        .activityName = std::nullopt,
        .createdByActivityName = std::nullopt,
        .requestedBySceneIdentifier = std::nullopt,
        .generalAutofillEnabled = true,
    };
}

// The working window, which differs from the splash screen mainly in that the user may resize,
// maximize and minimize it. It opens at 1400 by 900 and has a lower bound of 900 by 600 but no
// upper one. It is not centred and has no position, so its place is left open here.
WindowDefinition main_window_definition(const std::string& title) {
    // The hidden title, the overlay style and the button position of 14, 22 go with a title bar
    // drawn by the page; a change to that bar's layout may need them adjusted together.
    return WindowDefinition{
        .label = "main",
        .create = true,
        .url = AppPage{"index.html"},
        .userAgent = std::nullopt,
        // Dropped files reach the page as ordinary web drag-and-drop.
        .dragDropEnabled = false,
        .center = false,
        .x = std::nullopt,
        .y = std::nullopt,
        .width = 1400.0,
        .height = 900.0,
        .minWidth = 900.0,
        .minHeight = 600.0,
        .maxWidth = std::nullopt,
        .maxHeight = std::nullopt,
        .preventOverflow = std::nullopt,
        .resizable = true,
        .maximizable = true,
        .minimizable = true,
        .closable = true,
        .title = title,
        .fullscreen = false,
        .focus = true,
        .focusable = true,
        .transparent = false,
        .maximized = false,
        .visible = false,
        // The setup step removes them again; the page draws its own title bar.
        .decorations = true,
        .alwaysOnBottom = false,
        .alwaysOnTop = false,
        .visibleOnAllWorkspaces = false,
        .contentProtected = false,
        .skipTaskbar = false,
        .windowClassname = std::nullopt,
        .noRedirectionBitmap = false,
        .theme = std::nullopt,
        .titleBarStyle = TitleBarStyle::Overlay,
        .trafficLightPosition = LogicalPosition{14.0, 22.0},
        .hiddenTitle = true,
        .acceptFirstMouse = true,
        .tabbingIdentifier = std::nullopt,
        .additionalBrowserArgs = std::nullopt,
        .shadow = true,
        .windowEffects = std::nullopt,
        .incognito = false,
        .parent = std::nullopt,
        .proxyUrl = std::nullopt,
        .zoomHotkeysEnabled = false,
        .browserExtensionsEnabled = false,
        .useHttpsScheme = false,
        .devtools = std::nullopt,
        .backgroundColor = kBackground,
        .backgroundThrottling = std::nullopt,
        .javascriptDisabled = false,
        .allowLinkPreview = true,
        .disableInputAccessoryView = false,
        .dataDirectory = std::nullopt,
        .dataStoreIdentifier = std::nullopt,
        .scrollBarStyle = ScrollBarStyle::Default,
        .limitNavigationsToAppBoundDomains = false,
        .activityName = std::nullopt,
        .createdByActivityName = std::nullopt,
        .requestedBySceneIdentifier = std::nullopt,
        .generalAutofillEnabled = true,
    };
}

}  // namespace lb
