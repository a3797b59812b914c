// The display of on-screen messages: a silent manager watches the display-messages file, shows
// its content in the message window, and deletes it once the user has confirmed what he saw.
#pragma once
#include <QSocketNotifier>

#include <memory>
#include <string>
#include <thread>

#include "engine/notify/displayfile.h"
#include "engine/notify/messagewindow.h"
#include "manager/seams.h"
#include "platform/files.h"

namespace vtx::manager {


class CDisplayLog : public IDisplayLog {
 public:
  CDisplayLog() = default;
  ~CDisplayLog() override { Close(); }
  void Watch(const std::string& path, HWND managerWindow, HMODULE resources) override;
  // Shows the file in the message window: in place of the open window's text, or in a new
  // window. A missing, empty or unreadable file (or anything but a regular file) shows nothing.
  void Read() override;
  // IDOK: the file is deleted (by the messenger, else here) while it holds exactly the text that
  // was on screen; a file that holds more is shown again. Any other result keeps it.
  void OnMessageWindowClosed(WPARAM result) override;
  void Close() override;

  CMessageWindow& Window() { return window_; }

 private:
  std::string path_;
  HMODULE resources_ = nullptr;
  HANDLE change_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<QSocketNotifier> notifier_;
  CMessageWindow window_;
  vtx::notify::ShownDisplayText shown_;  // the text that went to the window last
  std::thread deleter_;
};

}  // namespace vtx::manager
