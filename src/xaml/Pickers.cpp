/*
 * Turns a picker's options into a request, asks the user for a path and wraps the answer as a
 * storage object. Both pickers go through the same steps: MakeRequest resolves the start folder
 * and the filter line, then Ask gets a path from the test hook or from a Qt file dialog. A
 * cancelled pick travels as an empty optional and comes out as a null pointer.
 */
#include "xaml/Pickers.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include "xaml/Window.h"

namespace orvane::xaml {

namespace {
PickerAnswer& Answer() {
  static PickerAnswer answer;
  return answer;
}

// Builds the dialog's filter line: ".jpg" and ".png" give "Images (*.jpg *.png)". A "*" anywhere
// in the list overrides the other types, and an empty list also offers all files.
QString NameFilterFor(const std::vector<std::string>& types) {
  QStringList patterns;
  for (const std::string& t : types) {
    if (t == "*") return QStringLiteral("All files (*)");
    patterns << QStringLiteral("*") + QString::fromStdString(t);
  }
  if (patterns.isEmpty()) return QStringLiteral("All files (*)");
  return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// The path the user chose, or no value.
QCoro::Task<std::optional<std::string>> Ask(PickerRequest request) {
  // The hook is copied before the wait, so replacing it meanwhile does not affect this pick. An
  // empty hook tests false and leads to the real dialog.
  if (PickerAnswer answer = Answer()) {
    // Let the event loop run once, as it does while a real dialog is open.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return answer(request);
  }
  const bool folder = request.kind == PickerRequest::Kind::Folder;
  auto* dialog =
      new QFileDialog(Window::Current().Widget(),
                      folder ? QStringLiteral("Choose the output folder") : QStringLiteral("Choose a panorama"),
                      QString::fromStdString(request.startFolder));
  // The parent window owns the dialog and may destroy it during the wait; the guard then reads
  // null and the pick counts as cancelled.
  QPointer<QFileDialog> guard(dialog);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (folder) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QString::fromStdString(request.nameFilter));
  }
  // Thumbnails are the nearest to Qt's icon list; a list with details otherwise.
  dialog->setViewMode(request.viewMode == PickerViewMode::Thumbnail ? QFileDialog::List : QFileDialog::Detail);
  // Returns at once; the result comes through the finished signal, so the event loop keeps running
  // while the user chooses.
  dialog->open();
  const auto result = co_await qCoro(dialog, &QDialog::finished);
  std::optional<std::string> path;
  if (guard) {
    // Accepted alone is not enough: constFirst needs a list that is not empty.
    if (result == QDialog::Accepted && !guard->selectedFiles().isEmpty())
      path = QDir::toNativeSeparators(guard->selectedFiles().constFirst()).toStdString();
    guard->deleteLater();
  }
  co_return path;
}
}  // namespace

void SetPickerAnswer(PickerAnswer answer) { Answer() = std::move(answer); }

// Unspecified keeps the home folder set here as the default. The result is checked for existence
// at the end, except for ComputerFolder, which returns the root directly.
std::string StartFolderFor(PickerLocationId location) {
  QStandardPaths::StandardLocation where = QStandardPaths::HomeLocation;
  switch (location) {
    case PickerLocationId::DocumentsLibrary:
      where = QStandardPaths::DocumentsLocation;
      break;
    case PickerLocationId::Desktop:
      where = QStandardPaths::DesktopLocation;
      break;
    case PickerLocationId::Downloads:
      where = QStandardPaths::DownloadLocation;
      break;
    case PickerLocationId::MusicLibrary:
      where = QStandardPaths::MusicLocation;
      break;
    case PickerLocationId::PicturesLibrary:
      where = QStandardPaths::PicturesLocation;
      break;
    case PickerLocationId::VideosLibrary:
      where = QStandardPaths::MoviesLocation;
      break;
    case PickerLocationId::ComputerFolder:
      return "/";
    case PickerLocationId::Unspecified:
      break;
  }
  const QString path = QStandardPaths::writableLocation(where);
  // Qt can name a standard folder that was never created, such as a missing Music folder; the
  // dialog then opens in the home folder.
  if (!path.isEmpty() && QDir(path).exists()) return path.toStdString();
  return QDir::homePath().toStdString();
}

// Takes a snapshot: options changed after this call do not reach the request. With PicturesLibrary
// and ".jpg", for example, startFolder is the Pictures folder and nameFilter is "Images (*.jpg)".
PickerRequest PickerOptions::MakeRequest(PickerRequest::Kind kind) const {
  PickerRequest r;
  r.kind = kind;
  r.viewMode = viewMode_;
  r.startLocation = startLocation_;
  r.fileTypeFilter = fileTypeFilter_;
  r.startFolder = StartFolderFor(startLocation_);
  r.nameFilter = NameFilterFor(fileTypeFilter_).toStdString();
  return r;
}

QCoro::Task<std::shared_ptr<platform::StorageFile>> FileOpenPicker::PickSingleFileAsync() {
  const std::optional<std::string> path = co_await Ask(Request());
  if (!path) co_return std::shared_ptr<platform::StorageFile>();
  co_return platform::StorageFile::GetFileFromPath(*path);
}

QCoro::Task<std::shared_ptr<platform::StorageFolder>> FolderPicker::PickSingleFolderAsync() {
  const std::optional<std::string> path = co_await Ask(Request());
  if (!path) co_return std::shared_ptr<platform::StorageFolder>();
  co_return platform::StorageFolder::GetFolderFromPath(*path);
}

}  // namespace orvane::xaml
