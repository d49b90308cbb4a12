#pragma once

namespace webinstaller {

// Called by a dialog view on the dialog's thread only: the events a view
// delivers to the dialog's logic.
class IDialogHandler {
  public:
    virtual ~IDialogHandler() = default;
    // Before the window is shown.
    virtual void OnInitDialog() = 0;
    // A timer set through the view fired.
    virtual void OnTimer(int id) = 0;
    // A message posted through the view (other than the close message).
    virtual void OnMessage(int message) = 0;
    // The user asked to leave: the Cancel button, Escape, the window's close
    // button.
    virtual void OnCancel() = 0;
};

}  // namespace webinstaller
