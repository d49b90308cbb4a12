#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/CWebInstallerDlg.h"

namespace apptest {

// Runs on the dialog's thread, as the dialog does: the progress dialog with a
// download controller made by the test (or the real one when none is given).
class TestDlg : public webinstaller::CWebInstallerDlg {
  public:
    using Factory =
        std::function<std::unique_ptr<webinstaller::CPackageDownloader>(const std::string&)>;
    TestDlg(webinstaller::IDialogView& view, const webinstaller::CInstallerSettings& settings,
            Factory factory = nullptr)
        : CWebInstallerDlg(view, settings), factory_(std::move(factory)) {}

  protected:
    std::unique_ptr<webinstaller::CPackageDownloader> CreateDownloader() override {
        return factory_ ? factory_(GetDataFolder()) : CWebInstallerDlg::CreateDownloader();
    }

  private:
    Factory factory_;
};

}  // namespace apptest
