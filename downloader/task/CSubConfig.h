#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

namespace downloader {

// Request method and body for one area of the engine. Only the exact method
// texts "HEAD", "GET" and "POST" have an effect.
//
// Written by the client before a task starts, read-only afterwards.
class CSubConfig {
  public:
    // Carried along; nothing in the engine looks inside.
    class IAttachment {
      public:
        virtual ~IAttachment() = default;
    };

    virtual ~CSubConfig() = default;

    virtual int32_t GetOption() const { return option_; }
    virtual void SetOption(const int32_t& option) { option_ = option; }
    virtual void SetMethod(const std::string& method) { method_ = method; }
    virtual std::string GetMethod() const { return method_; }
    virtual void SetBody(const std::string& body) { body_ = body; }
    virtual std::string GetBody() const { return body_; }
    virtual void SetAttachment(const boost::shared_ptr<IAttachment>& a) { attachment_ = a; }
    virtual boost::shared_ptr<IAttachment> GetAttachment() const { return attachment_; }

  private:
    int32_t option_ = 0;
    std::string method_;
    std::string body_;
    boost::shared_ptr<IAttachment> attachment_;
};

// Settings of the server-file probes.
class CServerFileConfig : public CSubConfig {};

// Settings of the connection workers.
class CDownloaderConfig : public CSubConfig {};

}  // namespace downloader
