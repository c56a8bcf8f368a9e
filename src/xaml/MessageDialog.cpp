/*
 * Shows a message box without blocking: a coroutine opens it, waits for its finished signal and
 * then disposes of it. A process-wide registry of weak pointers lists the boxes in between, so a
 * box destroyed with its parent window leaves a null entry, not a dangling one.
 */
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
}  // namespace

QCoro::Task<> MessageDialog::ShowAsync() {
  QWidget* parent = Window::Current().Widget();
  auto* box =
      new QMessageBox(QMessageBox::NoIcon, title_.empty() ? QStringLiteral("Orvane") : QString::fromStdString(title_),
                      QString::fromStdString(content_), QMessageBox::Close, parent);
  box->setWindowModality(Qt::ApplicationModal);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPointer<QMessageBox> guard(box);
  Registry().push_back(guard);
  ++g_shown;
  box->open();
  // The title and content were copied into the box above; from here on only locals and the
  // registry are used.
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
