#include "app/DataFolder.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>
#include <Poco/Path.h>
#include <Poco/PatternFormatter.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

namespace webinstaller {

namespace {

// Folders that will hold a program run with root rights: writable by their
// owner only, and owned by whoever runs the installer.
void RestrictFolder(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw Poco::FileException("Cannot inspect folder", path);
    }
    if (info.st_uid != ::geteuid()) {
        throw Poco::FileAccessDeniedException("Folder belongs to another user", path);
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        ::chmod(path.c_str(), info.st_mode & ~(S_IWGRP | S_IWOTH) & 07777) != 0) {
        throw Poco::FileAccessDeniedException("Cannot restrict folder", path);
    }
}

std::string LogPath(const std::string& dataFolder) {
    const bool separated = !dataFolder.empty() && dataFolder.back() == '/';
    return dataFolder + (separated ? "" : "/") + "WebInstaller.log";
}

}  // namespace

void CStderrMessageBox::Show(const std::string& text, const std::string& caption, Icon) {
    std::cerr << caption << ": " << text << std::endl;
}

std::string DataFolderPath(const std::string& root, const std::string& product) {
    std::string folder = root;
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder + "Web Installer/" + product + "/";
}

std::string PrepareDataFolder(const std::string& root, const std::string& product,
                              IMessageBox& box) {
    const std::string folder = DataFolderPath(root, product);
    try {
        Poco::File(folder).createDirectories();
        RestrictFolder(Poco::Path(folder).parent().toString());
        RestrictFolder(folder);
    } catch (const Poco::Exception&) {
        box.Show("Error when creating directory", "Installer", IMessageBox::Icon::Error);
    }
    return folder;
}

std::string PrepareDataFolder(IMessageBox& box) {
    return PrepareDataFolder(WEBINSTALLER_DATA_ROOT, WEBINSTALLER_PRODUCT_NAME, box);
}

void SetUpLog(const std::string& dataFolder) {
    Poco::Logger& root = Poco::Logger::root();
    try {
        Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
        formatter->setProperty("pattern", "%Y-%m-%d %H:%M:%S:%i [%p][%I]%t");
        formatter->setProperty("times", "local");
        Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel(LogPath(dataFolder)));
        file->setProperty("rotation", "daily");
        file->setProperty("purgeAge", "1 weeks");
        Poco::AutoPtr<Poco::FormattingChannel> channel(
            new Poco::FormattingChannel(formatter, file));
        root.setChannel(channel);
        root.setLevel("warning");
        root.getChannel()->open();
        root.error("WebInstaller Test Log");
    } catch (const Poco::Exception&) {
        root.setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel));
    }
}

void CloseLog() {
    Poco::Channel* channel = Poco::Logger::root().getChannel();
    if (channel != nullptr) {
        channel->close();
    }
}

}  // namespace webinstaller
