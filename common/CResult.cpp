/*
 * Keeps a named list of shared result items whose locations grow as items are copied from one
 * result to another. Assign, Append and Combine add a copy of each item, and each copy gets this
 * result's name put in front of its location. AddItem prefixes the item itself instead of a copy.
 * GetResultItem picks the deciding item, and ToString flattens the list into lines.
 */
#include "common/CResult.h"

#include <boost/make_shared.hpp>

namespace common {

CResult::CResult(const std::string& name) : name_(name) {}

CResult::CResult(const CResult& other) {
    Assign(other);
}

CResult& CResult::Assign(const CResult& other) {
    // Assigning a result to itself cannot clear the list first, so each item is swapped for a copy
    // that carries the name once more.
    if (this == &other) {
        for (auto& item : items_) {
            item = boost::make_shared<CResultItem>(*item);
            item->AddLocation(name_);
        }
        return *this;
    }
    items_.clear();
    return Append(other);
}

CResult& CResult::Append(const CResult& other) {
    // The copies are gathered in their own vector first, so appending a result to itself reads a
    // list that does not change while it is being read.
    Items copies;
    copies.reserve(other.items_.size());
    for (const auto& item : other.items_) {
        auto copy = boost::make_shared<CResultItem>(*item);
        copy->AddLocation(name_);
        copies.push_back(copy);
    }
    items_.insert(items_.end(), copies.begin(), copies.end());
    return *this;
}

CResult CResult::Combine(const CResult& other) const {
    // The copy constructor leaves the name empty, so this result's own items keep their locations
    // and only other's items get this name.
    CResult combined(*this);
    for (const auto& item : other.items_) {
        auto copy = boost::make_shared<CResultItem>(*item);
        copy->AddLocation(name_);
        combined.items_.push_back(copy);
    }
    return combined;
}

void CResult::SetName(const char* name) {
    name_ = name ? name : "";
}

void CResult::AddItem(const ItemPtr& item) {
    if (!item) {
        return;
    }
    item->AddLocation(name_);
    items_.push_back(item);
}

void CResult::AddError(int32_t code, const char* message) {
    items_.push_back(boost::make_shared<CResultItem>(code, message, name_.c_str()));
}

CResult::ItemPtr CResult::GetResultItem() const {
    ItemPtr best = boost::make_shared<CResultItem>();
    for (const auto& item : items_) {
        // The check runs before each item, so the loop stops just after a negative code is taken.
        // For codes 3, -2, -5 the result is 3, then -2, then the loop stops on -2.
        if (best->GetCode() < 0) {
            break;
        }
        if (item->GetCode() != 0) {
            best = item;
        }
    }
    return best;
}

const std::string& CResult::ToString() {
    std::string text;
    if (items_.empty()) {
        text = name_ + "&0&\r\n";
    }
    for (const auto& item : items_) {
        text += item->GetLocation() + "&" + std::to_string(item->GetCode()) + "&" +
                item->GetMessage() + "\r\n";
    }
    text_ = text;
    return text_;
}

}  // namespace common
