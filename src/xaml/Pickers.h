#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "platform/Storage.h"

namespace orvane::xaml {

enum class PickerViewMode { List, Thumbnail };
enum class PickerLocationId {
  Unspecified,
  DocumentsLibrary,
  ComputerFolder,
  Desktop,
  Downloads,
  MusicLibrary,
  PicturesLibrary,
  VideosLibrary
};

// What a picker asks the user; handed to the test seam.
struct PickerRequest {
  enum class Kind { File, Folder } kind = Kind::File;
  PickerViewMode viewMode = PickerViewMode::List;
  PickerLocationId startLocation = PickerLocationId::Unspecified;
  std::vector<std::string> fileTypeFilter;
  std::string startFolder;  // where the dialog opens
  std::string nameFilter;   // the dialog's filter line, e.g. "Images (*.jpg *.png)"
};

// Test seam: when set, a picker shows no dialog and takes the hook's answer: a
// path, or no value for a cancelled pick. The answer still arrives asynchronously,
// from the event loop, as the user's would.
using PickerAnswer = std::function<std::optional<std::string>(const PickerRequest& request)>;
void SetPickerAnswer(PickerAnswer answer);

// Where a start location points on this system: the user's Pictures folder (or
// home, when there is none) for PicturesLibrary, and so on.
std::string StartFolderFor(PickerLocationId location);

// What both pickers share: how they open and which file types they offer.
class PickerOptions {
 public:
  PickerViewMode ViewMode() const { return viewMode_; }
  void ViewMode(PickerViewMode v) { viewMode_ = v; }
  PickerLocationId SuggestedStartLocation() const { return startLocation_; }
  void SuggestedStartLocation(PickerLocationId v) { startLocation_ = v; }
  // File types to offer, as extensions with their dot (".jpg"), or "*" for all.
  std::vector<std::string>& FileTypeFilter() { return fileTypeFilter_; }

 protected:
  PickerRequest MakeRequest(PickerRequest::Kind kind) const;

 private:
  PickerViewMode viewMode_ = PickerViewMode::List;
  PickerLocationId startLocation_ = PickerLocationId::Unspecified;
  std::vector<std::string> fileTypeFilter_;
};

class FileOpenPicker : public PickerOptions {
 public:
  // The chosen file, or null when the user cancelled.
  QCoro::Task<std::shared_ptr<platform::StorageFile>> PickSingleFileAsync();

  PickerRequest Request() const { return MakeRequest(PickerRequest::Kind::File); }
};

class FolderPicker : public PickerOptions {
 public:
  // The chosen folder, or null when the user cancelled.
  QCoro::Task<std::shared_ptr<platform::StorageFolder>> PickSingleFolderAsync();

  PickerRequest Request() const { return MakeRequest(PickerRequest::Kind::Folder); }
};

}  // namespace orvane::xaml
