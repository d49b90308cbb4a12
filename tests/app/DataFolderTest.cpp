#include <Poco/File.h>
#include <Poco/Logger.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <vector>

#include "app/DataFolder.h"
#include "support/TempDir.h"

namespace webinstaller {
namespace {

class CountingMessageBox : public IMessageBox {
  public:
    void Show(const std::string& text, const std::string& caption, Icon icon) override {
        ++shown;
        lastText = text;
        lastCaption = caption;
        lastIcon = icon;
    }
    int shown = 0;
    std::string lastText, lastCaption;
    Icon lastIcon = Icon::Information;
};

class DataFolderTest : public ::testing::Test {
  protected:
    void TearDown() override { CloseLog(); }
    testsupport::TempDir temp;
    CountingMessageBox box;
};

TEST_F(DataFolderTest, BuildsTheFolderUnderTheRootWithOwnerOnlyWrites) {
    const std::string folder = PrepareDataFolder(temp.Path() + "root", "Norvale", box);
    EXPECT_EQ(folder, temp.Path() + "root/Web Installer/Norvale/");
    EXPECT_TRUE(Poco::File(folder).isDirectory());
    EXPECT_EQ(box.shown, 0);
    for (const std::string& path : {folder, temp.Path() + "root/Web Installer/"}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u) << path;
    }
}

TEST_F(DataFolderTest, AnOpenFolderIsClosedToOtherWriters) {
    Poco::File(temp.Path() + "root/Web Installer/Norvale").createDirectories();
    ::chmod((temp.Path() + "root/Web Installer/Norvale").c_str(), 0777);
    const std::string folder = PrepareDataFolder(temp.Path() + "root", "Norvale", box);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(DataFolderTest, AFolderThatCannotBeCreatedIsReportedOnce) {
    testsupport::WriteFile(temp.File("blocker"), "a file, not a folder");
    const std::string folder = PrepareDataFolder(temp.File("blocker"), "Norvale", box);
    EXPECT_EQ(folder, temp.File("blocker") + "/Web Installer/Norvale/");
    EXPECT_EQ(box.shown, 1);
    EXPECT_EQ(box.lastText, "Error when creating directory");
    EXPECT_EQ(box.lastCaption, "Installer");
    EXPECT_EQ(box.lastIcon, IMessageBox::Icon::Error);
}

TEST_F(DataFolderTest, LogStartsWithTheTestLineAndKeepsOnlyWarningsAndErrors) {
    const std::string folder = PrepareDataFolder(temp.Path() + "root", "Norvale", box);
    SetUpLog(folder);
    Poco::Logger::get("engine").debug("a debug trace");
    Poco::Logger::get("engine").error("an error line");
    CloseLog();

    const std::string log = testsupport::ReadFile(folder + "WebInstaller.log");
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[(\w+)\]\[\d+\](.*))");
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
        if (text.rfind("# ", 0) == 0) {
            continue;  // the file channel's own banner
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        lines.emplace_back(m[1], m[2]);
    }
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_EQ(lines[0], std::make_pair(std::string("Error"), std::string("WebInstaller Test Log")));
    EXPECT_EQ(lines[1], std::make_pair(std::string("Error"), std::string("an error line")));
}

TEST_F(DataFolderTest, EveryRunAddsTheFirstLineAgain) {
    const std::string folder = PrepareDataFolder(temp.Path() + "root", "Norvale", box);
    SetUpLog(folder);
    CloseLog();
    SetUpLog(folder);
    CloseLog();
    const std::string log = testsupport::ReadFile(folder + "WebInstaller.log");
    size_t count = 0;
    for (size_t at = log.find("WebInstaller Test Log"); at != std::string::npos;
         at = log.find("WebInstaller Test Log", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
}

TEST_F(DataFolderTest, ALogThatCannotBeOpenedLeavesTheProgramRunning) {
    SetUpLog(temp.File("missing/folder/"));
    Poco::Logger::get("engine").error("goes nowhere");
    EXPECT_FALSE(Poco::File(temp.File("missing")).exists());
}

}  // namespace
}  // namespace webinstaller
