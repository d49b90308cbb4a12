#pragma once

#include <string>

namespace downloader {

// Request method and body for one area of the engine. Only the exact method
// texts "HEAD", "GET" and "POST" have an effect.
//
// Written by the client before a task starts, read-only afterwards.
class CSubConfig {
  public:
    ~CSubConfig() = default;

    void SetMethod(const std::string& method) { method_ = method; }
    std::string GetMethod() const { return method_; }
    void SetBody(const std::string& body) { body_ = body; }
    std::string GetBody() const { return body_; }

  private:
    std::string method_;
    std::string body_;
};

// Settings of the server-file probes.
class CServerFileConfig : public CSubConfig {};

// Settings of the connection workers.
class CDownloaderConfig : public CSubConfig {};

}  // namespace downloader
