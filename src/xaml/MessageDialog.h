#pragma once

#include <string>
#include <vector>

#include <QCoro/QCoroTask>

class QMessageBox;

namespace orvane::xaml {

// A modal message with one Close button. ShowAsync resumes, on the user-interface
// thread, once the user has closed the dialog. The content and the title are shown
// as plain text, never read as markup.
class MessageDialog {
 public:
  explicit MessageDialog(std::string content, std::string title = {})
      : content_(std::move(content)), title_(std::move(title)) {}

  const std::string& Content() const { return content_; }
  const std::string& Title() const { return title_; }

  QCoro::Task<> ShowAsync();

  // Test seam: the dialogs shown and not yet closed, oldest first, and how many
  // have been shown since the process started.
  static std::vector<QMessageBox*> OpenDialogs();
  static int ShownCount();

 private:
  std::string content_;
  std::string title_;
};

}  // namespace orvane::xaml
