#pragma once

#include <gtk/gtk.h>

#include <string>

#include "app/IMessageBox.h"

namespace webinstaller {

// Used on the GTK main thread only: the message box as a modal GTK message
// dialog with an OK button, above the installer's window when it has one.
class CGtkMessageBox : public IMessageBox {
  public:
    explicit CGtkMessageBox(GtkWindow* parent = nullptr) : parent_(parent) {}
    void Show(const std::string& text, const std::string& caption, Icon icon) override;

  private:
    GtkWindow* parent_;
};

}  // namespace webinstaller
