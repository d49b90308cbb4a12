#pragma once

#include <map>
#include <string>

namespace downloader {

// Extra request headers of a task (name -> value, UTF-8), cookies included.
using RequestHeaders = std::map<std::string, std::string>;

}  // namespace downloader
