#pragma once

#include <string>
#include <vector>

#include "app/IMessageBox.h"

namespace webinstaller {

// The data folder: root + "/Web Installer/" + product + "/", ending with a
// separator. It holds the log, the download and its segment files.
std::string DataFolderPath(const std::string& root, const std::string& product);

// Builds the data folder under root (an absolute path) and walks it from "/"
// down without following links: a program downloaded into it is run with
// root rights. Missing levels are created: the data root and "Web Installer"
// with mode 0755, the product folder with 0700. Every level must be a folder
// (not a link) owned by root or the running user and writable by nobody else;
// only a level above the data root may be a shared sticky folder such as
// /tmp. A folder someone else prepared is refused, never repaired: the
// message box shows "Error when creating directory", the folder and why
// (caption "Installer"), the root logger gets the same line, and the answer
// is empty.
std::string PrepareDataFolder(const std::string& root, const std::string& product,
                              IMessageBox& box);
// The same with the build-time root and product name.
std::string PrepareDataFolder(IMessageBox& box);

// Removes from the (prepared) data folder whatever is not the installer's own
// regular file with one name: a symbolic or hard link, a FIFO, a folder (with
// all it holds), a file of another user's. Nothing is followed and nothing
// outside the folder is touched (a hard link loses only its name here).
// Answers one line per entry found, saying what it was and whether it could
// be removed, for the log. The entries named in `keep` are left whatever
// they are (their owner reads them under the trust rules itself).
std::vector<std::string> RemoveForeignEntries(const std::string& dataFolder,
                                              const std::vector<std::string>& keep = {});

// Sends the root logger to "WebInstaller.log" in the folder (daily rotation,
// a week kept, level warning, local times) and writes the first line
// "WebInstaller Test Log" at error priority. The log must be a regular file
// of the running user's (created 0600 when missing, a link is never
// followed). If anything fails the root logger gets a null channel and the
// program runs without a log.
void SetUpLog(const std::string& dataFolder);

// Closes the root logger's channel.
void CloseLog();

}  // namespace webinstaller
