#pragma once
// A window as the shell creates it at start. Members are named by their keys in the shell's
// window-definition format; sizes and positions are logical pixels. An empty optional means "unset":
// the shell's own behaviour applies.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lb {

// A page inside the built-in assets (never an external address).
struct AppPage {
    std::string path;  // as configured, e.g. "index.html" or "/splashscreen.html"
    bool operator==(const AppPage&) const = default;
};

// The address the shell loads for a page: our page origin plus the path.
std::string page_url(const AppPage& page);

struct RgbaColor {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    bool operator==(const RgbaColor&) const = default;
};

struct LogicalPosition {
    double x = 0, y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

struct OverflowMargin {
    double width = 0, height = 0;
    bool operator==(const OverflowMargin&) const = default;
};
// On/off, or a margin to keep from the work area's edges.
using PreventOverflow = std::variant<bool, OverflowMargin>;

enum class WindowTheme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<RgbaColor> color;
    std::optional<double> radius;
    bool operator==(const WindowEffects&) const = default;
};

struct WindowDefinition {
    std::string label;
    bool create = true;
    AppPage url;
    std::optional<std::string> userAgent;
    bool dragDropEnabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> minWidth;
    std::optional<double> minHeight;
    std::optional<double> maxWidth;
    std::optional<double> maxHeight;
    std::optional<PreventOverflow> preventOverflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    std::optional<std::string> windowClassname;
    bool noRedirectionBitmap = false;
    std::optional<WindowTheme> theme;
    TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
    std::optional<LogicalPosition> trafficLightPosition;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    std::optional<std::string> tabbingIdentifier;
    std::optional<std::string> additionalBrowserArgs;
    bool shadow = true;
    std::optional<WindowEffects> windowEffects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxyUrl;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    std::optional<bool> devtools;
    std::optional<RgbaColor> backgroundColor;
    std::optional<BackgroundThrottling> backgroundThrottling;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    std::optional<std::string> dataDirectory;
    std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
    bool limitNavigationsToAppBoundDomains = false;
    std::optional<std::string> activityName;
    std::optional<std::string> createdByActivityName;
    std::optional<std::string> requestedBySceneIdentifier;
    bool generalAutofillEnabled = true;

    bool operator==(const WindowDefinition&) const = default;
};

// The two windows of the program, in creation order: "splashscreen", then "main".
WindowDefinition splashscreen_window_definition(const std::string& title);
WindowDefinition main_window_definition(const std::string& title);

}  // namespace lb
