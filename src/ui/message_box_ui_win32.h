// A Ui without a progress window: questions appear as stand-alone message
// boxes, status texts are kept but not shown. Serves the Windows entry point
// until the progress window takes over.
#pragma once

#include "app/launch_options.h"
#include "ui/status_texts.h"
#include "ui/ui.h"

namespace zrk {

class MessageBoxUi : public Ui {
 public:
  explicit MessageBoxUi(const LaunchOptions& options);
  MessageBoxUi(const MessageBoxUi&) = delete;
  MessageBoxUi& operator=(const MessageBoxUi&) = delete;

  void set_status(const std::wstring& headline, const std::wstring& detail) override;
  // Unattended: the fixed answer. Otherwise a MessageBoxW on the calling
  // thread, without owner and brought to the foreground; kIdCancel if it
  // cannot be shown.
  std::int32_t ask(const std::wstring& text, std::uint32_t flags) override;
  void set_cancellable(bool allowed) override;

 private:
  const bool unattended_;
  StatusTexts texts_;
};

}  // namespace zrk
