// The joiner of a folder and a name: one separator, the system's own, never two.
#include <gtest/gtest.h>

#include "FilePath.h"

namespace vexlo {
namespace {

TEST(JoinPathTest, OneSeparatorBetweenFolderAndName) {
#ifdef _WIN32
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    struct Case {
        const char* name;
        std::string folder;
        std::string expected;
    } cases[] = {
        {"a folder without a separator at its end", "spool", "spool" + sep + "car.spool"},
        {"a folder that ends in '/'", "spool/", "spool/car.spool"},
        {"the root", "/", "/car.spool"},
#ifdef _WIN32
        {"a folder that ends in '\\'", "C:\\spool\\", "C:\\spool\\car.spool"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JoinPath(c.folder, "car.spool"), c.expected);
    }
}

}  // namespace
}  // namespace vexlo
