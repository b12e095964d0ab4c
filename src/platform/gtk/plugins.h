#pragma once
// The window shell's plug-ins, in the order the application registers them.
#include <memory>
#include <string>
#include <vector>

#include "src/platform/dialog.h"
#include "src/platform/gtk/gtk_shell.h"

namespace lb::gtk {

std::unique_ptr<ShellPlugin> make_opener_plugin();
std::unique_ptr<ShellPlugin> make_dialog_plugin();
std::unique_ptr<ShellPlugin> make_updater_plugin();
std::unique_ptr<ShellPlugin> make_process_plugin();
std::unique_ptr<ShellPlugin> make_store_plugin();
std::unique_ptr<ShellPlugin> make_os_plugin();
std::unique_ptr<ShellPlugin> make_deep_link_plugin();
std::unique_ptr<ShellPlugin> make_window_state_plugin();

// The links of our own scheme among a command line's arguments (the program's name first).
std::vector<std::string> deep_links(const std::vector<std::string>& argv);

// The save dialog that commands reach through the application (the patch file's location).
std::shared_ptr<SaveDialog> make_save_dialog(GtkShell& shell);

}  // namespace lb::gtk
