#pragma once

#include <string>

#include "app/CPackageDownloader.h"

namespace apptest {

// Used on the dialog's thread: a download that starts and stays at a fixed
// percentage, and never ends by itself.
class FixedProgressDownloader : public webinstaller::CPackageDownloader {
  public:
    FixedProgressDownloader(const std::string& folder, double percent)
        : CPackageDownloader(folder, {}, ""), percent_(percent) {}
    bool Start() override { return true; }
    double GetProgress() override { return percent_; }

  private:
    double percent_;
};

}  // namespace apptest
