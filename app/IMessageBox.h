#pragma once

#include <string>

namespace webinstaller {

// A modal message for the user. The dialog shows it as a message box; without
// a window it goes to standard error.
class IMessageBox {
  public:
    enum class Icon { Error, Warning, Information };
    virtual ~IMessageBox() = default;
    virtual void Show(const std::string& text, const std::string& caption, Icon icon) = 0;
};

// Writes "caption: text" to standard error.
class CStderrMessageBox : public IMessageBox {
  public:
    void Show(const std::string& text, const std::string& caption, Icon icon) override;
};

}  // namespace webinstaller
