#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "common/CResultItem.h"

namespace common {

// An ordered list of result items, named after the operation that owns it.
// The deciding item is the first with a negative code (see GetResultItem).
//
// No lock: a result is filled by one thread; others read it only through
// listener calls made on that thread.
class CResult {
  public:
    using ItemPtr = boost::shared_ptr<CResultItem>;
    using Items = std::vector<ItemPtr>;

    explicit CResult(const std::string& name = std::string());
    // The copy has the source's items (relocated under an empty name, so
    // unchanged) but not its name.
    CResult(const CResult& other);
    CResult& operator=(const CResult& other) { return Assign(other); }
    ~CResult() = default;

    // Replaces the own items by copies of other's, each prefixed with this
    // result's name. The name is not copied.
    CResult& Assign(const CResult& other);
    // Appends copies of other's items, each prefixed with this result's name.
    CResult& Append(const CResult& other);
    // A copy of this result (without name) with copies of other's items
    // appended, prefixed with this result's name.
    CResult Combine(const CResult& other) const;
    void SetName(const char* name);
    void SetName(const std::string& name) { SetName(name.c_str()); }
    // Prefixes the item itself (not a copy) with this result's name and appends it.
    void AddItem(const ItemPtr& item);
    // Records an outcome located at this result's name.
    void AddError(int32_t code, const char* message = nullptr);
    void AddError(int32_t code, const std::string& message) { AddError(code, message.c_str()); }
    // The first item with a negative code; else the last with a positive
    // code; else a new empty item. Never empty.
    ItemPtr GetResultItem() const;
    int32_t GetCode() const { return GetResultItem()->GetCode(); }
    Items GetItems() const { return items_; }
    const std::string& GetName() const { return name_; }
    // One line per item: "location&code&message\r\n"; without items
    // "name&0&\r\n". The text stays valid until the next call.
    const std::string& ToString();

  private:
    Items items_;
    std::string name_;
    std::string text_;
};

using ResultPtr = boost::shared_ptr<CResult>;

}  // namespace common
