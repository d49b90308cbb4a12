#pragma once

namespace webinstaller {

// Called once on the installer's thread: what the package installer tells its
// client after the last setup program has exited.
class IPackageInstallListener {
  public:
    virtual ~IPackageInstallListener() = default;
    virtual void OnPackageInstallFinished() = 0;
};

}  // namespace webinstaller
