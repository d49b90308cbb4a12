#pragma once

#include <string>

namespace webinstaller {

// Any thread: a line of the installer's own account of a run (what was
// downloaded, how fast, that it was verified, what the setup program
// answered, why it failed) at information priority, into the root logger's
// channel, past the root's level "warning", which stays so that the engine's
// traces stay out. Nothing when there is no log.
void LogInfo(const std::string& text);

// The URL with its password masked and control characters escaped.
std::string UrlForLog(const std::string& url);

}  // namespace webinstaller
