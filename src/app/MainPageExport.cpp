// The main page's source and folder selection, progress display and export driver.
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <QCoro/QCoroFuture>

#include "app/MainPage.h"
#include "app/PageText.h"
#include "graphics/CanvasDrawingSession.h"
#include "graphics/CanvasRenderTarget.h"
#include "graphics/ScaleEffect.h"
#include "graphics/SoftwareBitmap.h"
#include "platform/Dispatcher.h"
#include "platform/Errors.h"
#include "xaml/MessageDialog.h"
#include "xaml/Pickers.h"

namespace orvane::app {

namespace {

// PrepareFacePreviews stretches this image to the face size, so its own dimensions only affect the
// scale factors.
constexpr const char* kFacePlaceholder = "ms-appx:///Assets/1x1.png";
// Replaces the error's own text, in the log and in the dialog, when the render task ends in an
// access-denied error.
constexpr const char* kLockedMessage =
    "One or more face output files are locked. Can't export. Is the file selected in Explorer or open in Photoshop?";

// Rethrows to get back the type behind the pointer. The pointer must not be null, because
// rethrowing a null one is undefined.
std::string ErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

// Needs a non-null pointer like ErrorText; GenerateFiles tests for the null success value first.
// Types derived from AccessDeniedError match as well.
bool IsAccessDenied(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::AccessDeniedError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The name of a list's selected item: the value the settings store keeps.
engine::OptionalText SelectedName(const xaml::ComboBox& list) {
  const xaml::ComboBoxItem* item = list.SelectedItem();
  // No selection stays distinct from an empty name: the configuration's save removes the key for a
  // missing value.
  if (!item) return std::nullopt;
  return item->Name();
}

// The source picker: the four image types, opening on the user's pictures.
QCoro::Task<std::shared_ptr<platform::StorageFile>> PickPanorama() {
  xaml::FileOpenPicker picker;
  picker.ViewMode(xaml::PickerViewMode::Thumbnail);
  picker.SuggestedStartLocation(xaml::PickerLocationId::PicturesLibrary);
  for (const char* type : {".jpg", ".jpeg", ".png", ".bmp"}) picker.FileTypeFilter().push_back(type);
  co_return co_await picker.PickSingleFileAsync();
}

// The faces made on a pool task, so the user-interface thread stays free; the
// future gives the error that stopped the rendering, or none.
QFuture<std::exception_ptr> GenerateFacesOnPool(std::shared_ptr<engine::Renderer> renderer) {
  return QtConcurrent::run([renderer = std::move(renderer)]() -> std::exception_ptr {
    try {
      renderer->GenerateFaces();
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  });
}

}  // namespace

// Runs a task that no caller awaits, turning its failure into an error report and a log line. The
// task, the page pointer and the label are passed as parameters, not captures: parameters live in
// the coroutine's frame, while captures would be gone with the temporary lambda once the coroutine
// suspends.
void MainPage::StartReported(QCoro::Task<> task, std::string what) {
  xaml::FireAndForget(
      [](QCoro::Task<> t, QPointer<MainPage> page, std::string w) -> QCoro::Task<> {
        try {
          co_await t;
        } catch (...) {
          const std::exception_ptr error = std::current_exception();
          xaml::ReportUnhandledError(w, error);
          // The page can be destroyed while the task is suspended; the pointer is then null and
          // the report above is all that remains.
          if (page) page->LogToUi(w + " failed: " + ErrorText(error));
        }
      }(std::move(task), QPointer<MainPage>(this), std::move(what)),
      "the page");
}

// ---- source and folder ----

void MainPage::SourcePickerButton_Click(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e) {
  (void)sender;
  (void)e;
  StartReported(SelectImageSource(), "Choosing the source image");
}

void MainPage::OutputPickerButton_Click(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e) {
  (void)sender;
  (void)e;
  StartReported(GetOutputFolder(), "Choosing the output folder");
}

QCoro::Task<> MainPage::SelectImageSource() {
  QPointer<MainPage> self(this);
  ++sourceSelectionsRunning;
  struct RunningMark {
    QPointer<MainPage> page;
    ~RunningMark() {
      if (page) --page->sourceSelectionsRunning;
    }
  } running{self};
  const std::shared_ptr<platform::StorageFile> file = co_await PickPanorama();
  if (!self) co_return;

  if (file) {
    LogToUi("Attempting to load file, " + file->Name() + ".");
    HideCanvases();
    ShowPreviewCanvas();
    imageSourceTextBox->Text(file->Path());
    // A file that cannot be opened for reading (a named pipe or a device among them)
    // fails as a load does, with the system's reason in the log first.
    std::unique_ptr<platform::IRandomAccessStream> fileStream;
    std::exception_ptr openFailure;
    try {
      fileStream = co_await file->OpenAsync(platform::FileAccessMode::Read);
    } catch (...) {
      openFailure = std::current_exception();
    }
    if (!self) co_return;
    if (openFailure) LogToUi(ErrorText(openFailure));
    std::shared_ptr<graphics::CanvasBitmap> loaded;
    if (!openFailure) loaded = co_await LoadSource(*file, *fileStream);
    if (!self) co_return;
    if (!loaded) {
      co_await ReportLoadFailure(*file);
      if (fileStream) fileStream->Close();
      co_return;
    }
    co_await DescribeSource(*file, *loaded);
    if (!self) co_return;
    fileStream->Close();
  }

  ShowEnabledGenerateButton();
  imageSourceTextBox->ClearValue(xaml::Control::BorderBrushProperty());
}

QCoro::Task<std::shared_ptr<graphics::CanvasBitmap>> MainPage::LoadSource(const platform::StorageFile& file,
                                                                          platform::IRandomAccessStream& stream) {
  // Decode, pixel copy and its log line. The held source changes only once both
  // the bitmap and its pixels are there; any failure of either leaves it as it was.
  QPointer<MainPage> self(this);
  try {
    std::shared_ptr<graphics::CanvasBitmap> loaded =
        co_await graphics::CanvasBitmap::LoadAsync(*imageSourceCanvasControl, stream);
    if (!self) co_return std::shared_ptr<graphics::CanvasBitmap>();
    platform::ByteArray pixels = loaded->GetPixelBytes();
    bitmapImage = loaded;
    bitmapBytes = std::move(pixels);
    LogToUi(file.Name() + " loaded, rendering preview.");
    co_return loaded;
  } catch (...) {
    co_return std::shared_ptr<graphics::CanvasBitmap>();
  }
}

QCoro::Task<> MainPage::ReportLoadFailure(const platform::StorageFile& file) {
  const std::string message =
      "Failed to load " + file.Name() +
      ". Sorry about that. Likely, one of two issues has occurred: (1) the image source is larger than " +
      std::to_string(imageSourceCanvasControl->Device()->MaximumBitmapSizeInPixels()) +
      " pixels wide or (2) the application ran out of memory.";
  LogToUi(message);
  xaml::MessageDialog dialog(message);
  co_await dialog.ShowAsync();
}

QCoro::Task<> MainPage::DescribeSource(const platform::StorageFile& file, const graphics::CanvasBitmap& loaded) {
  QPointer<MainPage> self(this);
  imageSourceTextBox->IsEnabled(true);
  outputConfiguration->Filename(file.Name());
  const platform::BasicProperties properties = co_await file.GetBasicPropertiesAsync();
  if (!self) co_return;
  imageSourceInformation->Text(FileDetailsText(file.Name(), file.Path(), loaded.SizeInPixels(), properties.Size,
                                               file.DateCreated(), properties.DateModified));
  imageSourceCanvasControl->Invalidate();
}

QCoro::Task<> MainPage::GetOutputFolder() {
  QPointer<MainPage> self(this);
  xaml::FolderPicker picker;
  picker.ViewMode(xaml::PickerViewMode::Thumbnail);
  picker.SuggestedStartLocation(xaml::PickerLocationId::PicturesLibrary);
  picker.FileTypeFilter().push_back("*");
  const std::shared_ptr<platform::StorageFolder> folder = co_await picker.PickSingleFolderAsync();
  // A dismissed picker leaves the earlier folder, its text and its border as they were.
  if (!self || !folder) co_return;
  outputFolder = folder;
  outputDirectoryTextBox->Text(folder->Path());
  outputDirectoryTextBox->IsEnabled(true);
  outputDirectoryTextBox->ClearValue(xaml::Control::BorderBrushProperty());
}

// ---- progress ----

void MainPage::UpdateUI(engine::Renderer& sender, const engine::UpdateStatusEventArgs& e) {
  (void)sender;
  // On the raising thread: touch nothing of the page, only queue. The item keeps
  // the report, and with it the faces, alive until it has run.
  std::weak_ptr<int> alive = lifetime;
  // The event arguments are captured by copy, since the reference need not outlive this call. The
  // weak copy of lifetime lets an item that runs after the page is gone do nothing instead of
  // using a dangling pointer.
  platform::CoreApplication::MainView().CoreWindow().Dispatcher().RunAsync(platform::CoreDispatcherPriority::Normal,
                                                                           [this, alive, report = e] {
                                                                             if (!alive.expired())
                                                                               UpdateProgress(report);
                                                                           });
  // Nothing follows the queueing: the raiser gets control back at once.
}

void MainPage::UpdateProgress(const engine::UpdateStatusEventArgs& e) {
  InvalidateUI();
  // The report lists the faces in export order, the order of the views.
  const engine::FaceList& faces = *e.Faces();
  for (std::size_t k = 0; k < faces.size() && k < faceViews.size(); ++k) {
    const engine::Face& face = *faces[k];
    const FaceView& view = faceViews[k];
    const std::int32_t percentage = ProgressPercentage(face.ProcessedPixels(), face.TotalPixels());
    const std::int32_t value = ProgressValue(percentage, view.bar->Maximum());
    view.details->Text(face.FileName() + "\n" + face.Dimensions() + " \u00B7 " +
                       ElapsedTimeText(face.ProcessingTime()));
    view.bar->Value(value);
    view.bar->UpdateLayout();
  }
}

// ---- export ----

void MainPage::SubmitButton_Click(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e) {
  (void)sender;
  (void)e;
  // Exports share the face buffer, the configuration and the preview bitmaps: while
  // one runs (or winds down after a cancel) a click starts nothing.
  if (exportRunning) return;
  // GenerateFiles dereferences both the source bitmap and the folder, so neither may be missing
  // past this point.
  if (!ValidateForm()) return;
  imageSourceCanvasControl->Invalidate();
  StartReported(GenerateFiles(), "The export");
}

// Checks both inputs before returning, so one click marks both boxes when both are missing. The
// borders are cleared first, so a box filled in since the last click loses its mark.
bool MainPage::ValidateForm() {
  const auto red = std::make_shared<xaml::SolidColorBrush>(platform::Colors::Red);
  const bool sourcePresent = bitmapImage != nullptr;
  const bool folderPresent = outputFolder != nullptr;
  imageSourceTextBox->ClearValue(xaml::Control::BorderBrushProperty());
  outputDirectoryTextBox->ClearValue(xaml::Control::BorderBrushProperty());
  if (!sourcePresent) imageSourceTextBox->BorderBrush(red);
  if (!folderPresent) outputDirectoryTextBox->BorderBrush(red);
  return sourcePresent && folderPresent;
}

void MainPage::SaveChoices() {
  outputConfiguration->Naming(SelectedName(*outputNamingComboBox));
  outputConfiguration->Encoding(SelectedName(*outputEncodingComboBox));
  outputConfiguration->Size(SelectedName(*outputSizeComboBox));
  outputConfiguration->Supersample(supersamplingToggle->IsOn());
  outputConfiguration->Invert(invertToggle->IsOn());
  // A save that fails stops the export before anything is drawn or written.
  try {
    outputConfiguration->SaveConfiguration();
  } catch (const std::exception& e) {
    throw platform::PlatformError(std::string("The export did not start: ") + e.what());
  }
}

std::int32_t MainPage::CheckedFaceDimension() const {
  const std::int32_t faceDimension = engine::Renderer::GetFaceDimension(*bitmapImage, *outputConfiguration);
  // Above the device's limit neither the previews nor the faces can be made:
  // refuse before anything is drawn or written.
  const std::int32_t deviceMaximum = graphics::CanvasDevice::GetSharedDevice()->MaximumBitmapSizeInPixels();
  if (faceDimension > deviceMaximum)
    throw platform::PlatformError("A face of " + std::to_string(faceDimension) +
                                  " pixels is larger than the graphics device allows (" +
                                  std::to_string(deviceMaximum) + " pixels). Choose a smaller face size.");
  return faceDimension;
}

QCoro::Task<> MainPage::PrepareFacePreviews(std::int32_t faceDimension) {
  QPointer<MainPage> self(this);
  if (holdFacePlaceholder) {
    co_await holdFacePlaceholder();
    if (!self) co_return;
  }
  std::shared_ptr<graphics::CanvasBitmap> placeholder =
      co_await graphics::CanvasBitmap::LoadAsync(*imageSourceCanvasControl, kFacePlaceholder);
  if (!self) co_return;
  // The placeholder stretched over the whole face square, drawn once.
  graphics::ScaleEffect effect;
  effect.Source = placeholder;
  effect.InterpolationMode = graphics::CanvasImageInterpolation::HighQualityCubic;
  const graphics::BitmapSize placeholderSize = placeholder->SizeInPixels();
  effect.Scale = {static_cast<float>(faceDimension) / static_cast<float>(placeholderSize.Width),
                  static_cast<float>(faceDimension) / static_cast<float>(placeholderSize.Height)};
  const auto target =
      graphics::CanvasRenderTarget::Create(*graphics::CanvasDevice::GetSharedDevice(),
                                           static_cast<float>(faceDimension), static_cast<float>(faceDimension), 96.0f);
  {
    auto session = target->CreateDrawingSession();
    session->Clear(platform::Colors::Transparent);
    session->DrawImage(effect);
    session->Flush();
    session->Close();
  }
  effect.Source.reset();
  placeholder->Close();
  // Six new bitmaps on their canvases' device, each a copy of that drawing.
  graphics::SoftwareBitmap softwareBitmap(graphics::BitmapPixelFormat::Bgra8, faceDimension, faceDimension,
                                          graphics::BitmapAlphaMode::Premultiplied);
  for (FaceView& face : faceViews)
    face.bitmap = graphics::CanvasBitmap::CreateFromSoftwareBitmap(*face.canvas, softwareBitmap);
  for (const FaceView& face : faceViews) face.bitmap->CopyPixelsFromBitmap(*target);
  softwareBitmap.Close();
  target->Close();
}

std::shared_ptr<engine::Renderer> MainPage::MakeRenderer(std::shared_ptr<platform::StorageFolder> folder) {
  auto renderer = std::make_shared<engine::Renderer>(
      bitmapImage, bitmapBytes, faceBytes, maximumFaceWidth, std::move(folder), outputConfiguration,
      faceViews[0].bitmap, faceViews[1].bitmap, faceViews[2].bitmap, faceViews[3].bitmap, faceViews[4].bitmap,
      faceViews[5].bitmap, cancellationTokenSource->Token());
  renderer->Updated([this](engine::Renderer& sender, const engine::UpdateStatusEventArgs& e) { UpdateUI(sender, e); });
  return renderer;
}

QCoro::Task<bool> MainPage::ReportRenderOutcome(std::exception_ptr renderError, const platform::StorageFolder& folder) {
  if (!renderError) {
    // Also after a cancel: the renderer stopped, and that is no failure.
    LogToUi("Files have been exported to " + folder.Path() + ".");
    LogToUi("Done for now.");
    co_return true;
  }
  if (!IsAccessDenied(renderError)) co_return false;
  LogToUi(kLockedMessage);
  xaml::MessageDialog dialog(kLockedMessage);
  co_await dialog.ShowAsync();
  co_return true;
}

QCoro::Task<> MainPage::ReportExportFailure(std::exception_ptr failure) {
  const std::string text = ErrorText(failure);
  qWarning("The export failed: %s", text.c_str());
  LogToUi(text);
  xaml::MessageDialog dialog(text);
  co_await dialog.ShowAsync();
}

QCoro::Task<> MainPage::GenerateFiles() {
  QPointer<MainPage> self(this);
  exportRunning = true;
  // Cleared however the export ends, so the next click can start one.
  struct RunningMark {
    QPointer<MainPage> page;
    ~RunningMark() {
      if (page) page->exportRunning = false;
    }
  } running{self};

  LogToUi("Beginning face generation and file export.");
  ShowEnabledCancelButton();
  // The export's cancellation source exists from the moment its cancel button
  // shows: a cancel during the preview preparation below must stop this export,
  // not fall on the previous one's source and be lost.
  cancellationTokenSource = std::make_shared<platform::CancellationTokenSource>();

  std::shared_ptr<engine::Renderer> renderer;
  std::exception_ptr failure;
  try {
    SaveChoices();
    co_await PrepareFacePreviews(CheckedFaceDimension());
    if (!self) co_return;
    // A cancel while the previews were prepared has already shown the source
    // preview again; the renderer then ends at once on the cancelled token.
    if (!cancellationTokenSource->IsCancellationRequested()) {
      HideCanvases();
      ShowFaceCanvases();
      InvalidateUI();
    }
    const std::shared_ptr<platform::StorageFolder> folder = outputFolder;
    renderer = MakeRenderer(folder);
    renderTask = GenerateFacesOnPool(renderer);
    const std::exception_ptr renderError = co_await renderTask;
    if (!self) co_return;
    const bool reported = co_await ReportRenderOutcome(renderError, *folder);
    if (!self) co_return;
    if (!reported) failure = renderError;
  } catch (...) {
    failure = std::current_exception();
  }
  if (renderer) renderer->Dispose();
  if (!self) co_return;
  // Any other failure: said in the log and in a dialog; then the page is idle again.
  if (failure) {
    co_await ReportExportFailure(failure);
    if (!self) co_return;
  }
  ShowEnabledGenerateButton();
  InvalidateUI();
}

// Shows the source preview at once without waiting for the export to wind down. The generate
// button may therefore be visible while exportRunning still blocks a new start.
void MainPage::CancelButton_Click(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e) {
  (void)sender;
  (void)e;
  // Null until the first export. After a finished export it still holds that export's source, and
  // GenerateFiles replaces it on the next start.
  if (cancellationTokenSource) cancellationTokenSource->Cancel();
  HideCanvases();
  ShowPreviewCanvas();
  ShowEnabledGenerateButton();
}

}  // namespace orvane::app
