#include "xaml/MessageDialog.h"

#include <algorithm>

#include <QMessageBox>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include "xaml/Window.h"

namespace orvane::xaml {

namespace {
std::vector<QPointer<QMessageBox>>& Registry() {
  static std::vector<QPointer<QMessageBox>> open;
  return open;
}
int g_shown = 0;

// A window title that shows the text as written: Qt reads "[*]" in a title as the
// place of the unsaved-changes mark and shows a doubled one as a single "[*]".
QString WindowTitle(const std::string& text) {
  QString title = QString::fromStdString(text);
  title.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
  return title;
}
}  // namespace

QCoro::Task<> MessageDialog::ShowAsync() {
  QWidget* parent = Window::Current().Widget();
  auto* box = new QMessageBox(QMessageBox::NoIcon, WindowTitle(title_.empty() ? std::string("Orvane") : title_), {},
                              QMessageBox::Close, parent);
  // The text is shown as written: it carries file names and system messages, which
  // are outside input, and must read as the log line that carries the same text.
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(content_));
  box->setWindowModality(Qt::ApplicationModal);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPointer<QMessageBox> guard(box);
  Registry().push_back(guard);
  ++g_shown;
  box->open();
  co_await qCoro(box, &QDialog::finished);
  auto& open = Registry();
  open.erase(std::remove_if(open.begin(), open.end(), [&](const QPointer<QMessageBox>& p) { return !p || p == guard; }),
             open.end());
  if (guard) guard->deleteLater();
}

std::vector<QMessageBox*> MessageDialog::OpenDialogs() {
  std::vector<QMessageBox*> result;
  // A box that is closed but not yet erased by its coroutine is hidden, so it is skipped.
  for (const auto& p : Registry())
    if (p && p->isVisible()) result.push_back(p.data());
  return result;
}

int MessageDialog::ShownCount() { return g_shown; }

}  // namespace orvane::xaml
