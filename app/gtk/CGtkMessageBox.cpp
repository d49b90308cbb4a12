/*
 * Shows the text in a modal OK dialog over parent_, with caption as its title, and blocks until it
 * is closed. Error and Warning pick their GTK message types; any other icon shows as information.
 */
#include "app/gtk/CGtkMessageBox.h"

namespace webinstaller {

void CGtkMessageBox::Show(const std::string& text, const std::string& caption, Icon icon) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (icon == Icon::Error) {
        type = GTK_MESSAGE_ERROR;
    } else if (icon == Icon::Warning) {
        type = GTK_MESSAGE_WARNING;
    }
    GtkWidget* box =
        gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

}  // namespace webinstaller
