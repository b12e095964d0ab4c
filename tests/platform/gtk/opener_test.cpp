// Files the opener shows in their folder instead of handing them to a default handler: whatever
// would run when opened, by its content type (as the desktop decides it) or its execute bit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "src/platform/gtk/open_rules.h"
#include "tests/support/temp_repo.h"

namespace lb::gtk {
namespace {

TEST(Opener, FilesThatRunAreNeverOpened) {
    test::TempDir tmp;
    const std::string elf("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0", 20);
    const std::string zip("PK\x03\x04\x14\0\x08\0", 8);
    struct Case {
        const char* name;
        std::string content;
        bool runs;
    };
    const Case cases[] = {
        {"app.desktop", "[Desktop Entry]\nType=Application\nExec=touch /tmp/x\n", true},
        {"x.DESKTOP", "[Desktop Entry]\nType=Application\nExec=touch /tmp/x\n", true},
        {"tool.jar", zip + "META-INF/MANIFEST.MF", true},
        {"TOOL.JAR", zip, true},
        {"setup.exe", std::string("MZ\x90\0\x03\0\0\0", 8), true},
        {"setup.msi", "whatever", true},
        {"run.sh", "echo hi\n", true},
        {"Run.SH", "echo hi\n", true},
        {"script", "#!/bin/sh\necho hi\n", true},
        {"notes.txt", "#!/bin/sh\necho hi\n", true},
        {"tool.py", "print('hi')\n", true},
        {"program", elf, true},
        {"readme.txt", "plain words\n", false},
        {"photo.png", std::string("\x89PNG\r\n\x1a\n", 8), false},
        {"page.html", "<html><body>hi</body></html>\n", false},
        {"data.zip", zip, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const auto p = tmp.path() / c.name;
        std::ofstream(p, std::ios::binary) << c.content;
        ::chmod(p.c_str(), 0644);
        EXPECT_EQ(opening_runs_code(p), c.runs) << c.name;
    }
    // The execute bit alone is enough; a folder is opened, whatever its name.
    const auto exe = tmp.path() / "readme2.txt";
    std::ofstream(exe) << "plain words\n";
    ::chmod(exe.c_str(), 0755);
    EXPECT_TRUE(opening_runs_code(exe));
    std::filesystem::create_directory(tmp.path() / "folder.desktop");
    EXPECT_FALSE(opening_runs_code(tmp.path() / "folder.desktop"));
}

}  // namespace
}  // namespace lb::gtk
