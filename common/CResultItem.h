#pragma once

#include <cstdint>
#include <string>

namespace common {

// One outcome: a code from ResultCodes.h, a message and the location (the
// names of the results the item passed through, joined by "|").
//
// No lock: an item is filled by one thread; copies of its shared pointer may
// be handed to other threads, which only read it.
class CResultItem {
  public:
    CResultItem() = default;
    CResultItem(int32_t code, const char* message, const char* location);
    CResultItem(int32_t code, const std::string& message, const std::string& location);
    CResultItem(const CResultItem& other) = default;
    ~CResultItem() = default;

    const std::string& GetMessage() const { return message_; }
    int32_t GetValue() const { return code_; }
    int32_t GetCode() const { return code_; }
    // Empty location: becomes name. Otherwise a non-empty name is put in
    // front: "name|old location". A null or empty name changes nothing.
    void AddLocation(const char* name);
    void AddLocation(const std::string& name) { AddLocation(name.c_str()); }
    const std::string& GetLocation() const { return location_; }

  private:
    int32_t code_ = 0;
    std::string message_;
    std::string location_;
};

}  // namespace common
