#pragma once

#include <string>

#include "app/IMessageBox.h"

namespace webinstaller {

// The data folder: root + "/Web Installer/" + product + "/", ending with a
// separator. It holds the log, the download and its segment files.
std::string DataFolderPath(const std::string& root, const std::string& product);

// Builds the data folder under root and creates it with its missing parents.
// The folders this program owns ("Web Installer" and the product folder) are
// left writable by their owner only, because a program downloaded into them
// is run with the owner's rights. A failure shows "Error when creating
// directory" (caption "Installer") once and returns the path anyway.
std::string PrepareDataFolder(const std::string& root, const std::string& product,
                              IMessageBox& box);
// The same with the build-time root and product name.
std::string PrepareDataFolder(IMessageBox& box);

// Sends the root logger to "WebInstaller.log" in the folder (daily rotation,
// a week kept, level warning, local times) and writes the first line
// "WebInstaller Test Log" at error priority. If anything fails the root logger
// gets a null channel and the program runs without a log.
void SetUpLog(const std::string& dataFolder);

// Closes the root logger's channel.
void CloseLog();

}  // namespace webinstaller
