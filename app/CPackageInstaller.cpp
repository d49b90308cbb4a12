#include "app/CPackageInstaller.h"

#include <Poco/DigestEngine.h>
#include <Poco/DigestStream.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Process.h>
#include <Poco/SHA2Engine.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "downloader/task/CDownloadTask.h"

namespace webinstaller {

CPackageInstaller::CPackageInstaller(const TaskList& tasks, const CInstallerSettings& settings)
    : tasks_(tasks), settings_(settings), go_(true), thread_("Worker Thread") {
    thread_.start(*this);
}

CPackageInstaller::~CPackageInstaller() {
    quit_ = true;
    go_.set();
    thread_.join();
}

void CPackageInstaller::SetDownloadTime(const std::string& milliseconds) {
    downloadTime_ = milliseconds;
}

void CPackageInstaller::SetListener(IPackageInstallListener* listener) {
    listener_ = listener;
}

void CPackageInstaller::Go() {
    go_.set();
}

void CPackageInstaller::run() {
    while (!quit_) {
        go_.wait();
        if (quit_) {
            return;
        }
        Install();
        quit_ = true;
        if (listener_ != nullptr) {
            listener_->OnPackageInstallFinished();
        }
    }
}

std::vector<std::string> CPackageInstaller::Arguments(const std::string& aid,
                                                      const std::string& subaid,
                                                      const std::string& downloadTime) {
    std::vector<std::string> arguments;
    if (!subaid.empty()) {
        arguments.insert(arguments.end(), {"/SUBAID", subaid});
    }
    if (!aid.empty()) {
        arguments.insert(arguments.end(), {"/AID", aid});
    }
    if (!downloadTime.empty()) {
        arguments.insert(arguments.end(), {"/D1", downloadTime});
    }
    return arguments;
}

std::string CPackageInstaller::FileSha256(const std::string& path) {
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    Poco::DigestOutputStream digest(engine);
    Poco::FileInputStream file(path);
    Poco::StreamCopier::copyStream(file, digest);
    digest.close();
    return Poco::DigestEngine::digestToHex(engine.digest());
}

void CPackageInstaller::Install() {
    const std::vector<std::string> arguments =
        Arguments(settings_.aid, settings_.subaid, downloadTime_);
    for (TaskPtr task : tasks_) {
        const std::string path = task->GetOutputPath();
        try {
            if (!IsTrusted(task->GetTaskId(), path)) {
                DeleteFile(path);
                return;
            }
            // Only the owner (root) may run it; nobody else may even read it.
            if (::chmod(path.c_str(), S_IRWXU) != 0) {
                throw Poco::FileAccessDeniedException(std::strerror(errno), path);
            }
            Poco::ProcessHandle process = Poco::Process::launch(path, arguments);
            process.wait();
        } catch (const Poco::Exception& e) {
            Poco::Logger::root().error(e.displayText());
            DeleteFile(path);
            return;
        }
        DeleteFile(path);
    }
}

bool CPackageInstaller::IsTrusted(int64_t taskId, const std::string& path) const {
    const bool known = taskId >= 0 && static_cast<size_t>(taskId) < settings_.packages.size();
    const std::string expected =
        known ? Poco::toLower(settings_.packages[static_cast<size_t>(taskId)].sha256) : "";
    if (expected.empty()) {
        Poco::Logger::root().error("No SHA-256 digest is built in for " + path +
                                   ": the setup program is not run");
        return false;
    }
    const std::string actual = FileSha256(path);
    if (actual != expected) {
        Poco::Logger::root().error("SHA-256 of " + path + " is " + actual + ", expected " +
                                   expected + ": the setup program is not run");
        return false;
    }
    return true;
}

void CPackageInstaller::DeleteFile(const std::string& path) {
    try {
        Poco::File(path).remove();
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error(e.displayText() + ": Fail to delete" + path);
    }
}

}  // namespace webinstaller
