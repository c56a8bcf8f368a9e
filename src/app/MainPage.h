#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <QFuture>

#include <QCoro/QCoroTask>

#include "engine/OutputConfiguration.h"
#include "engine/Renderer.h"
#include "graphics/CanvasBitmap.h"
#include "platform/ByteBuffer.h"
#include "platform/Cancellation.h"
#include "platform/Storage.h"
#include "xaml/Application.h"
#include "xaml/CanvasControl.h"
#include "xaml/Controls.h"
#include "xaml/Window.h"

namespace orvane::app {

class MainPageTestAccess;

// The application's one page: all of the window's logic. Built by the frame at
// launch; its markup is "ms-appx:///MainPage.ui". Everything runs on the
// user-interface thread except UpdateUI, which the renderer calls on its threads.
class MainPage final : public xaml::Page, public xaml::IComponentConnector, public xaml::IComponentConnector2 {
 public:
  MainPage();
  ~MainPage() override;

  // The page type for Frame::Navigate.
  static xaml::TypeName Type();

  // Loads the markup, once.
  void InitializeComponent();
  // Takes the element of a connection id into its field and subscribes its
  // handlers; every id, known or not, marks the content as loaded.
  void Connect(int connectionId, xaml::DependencyObject* target) override;
  // No compiled bindings: always null.
  xaml::IComponentConnector* GetBindingConnector(int connectionId, xaml::DependencyObject* target) override;

  // The renderer's progress handler, called on the raising thread: queues one item
  // for the user-interface thread and returns.
  void UpdateUI(engine::Renderer& sender, const engine::UpdateStatusEventArgs& e);

  // The source and the folder that the next export reads, and its buffers.
  std::shared_ptr<graphics::CanvasBitmap> bitmapImage;
  std::shared_ptr<platform::StorageFolder> outputFolder;

 private:
  std::shared_ptr<engine::OutputConfiguration> outputConfiguration;

 public:
  platform::ByteArray bitmapBytes;  // the source's pixels, BGRA, rows packed
  platform::ByteArray faceBytes;    // the face buffer, maximumFaceWidth² × 4 bytes

 private:
  friend class MainPageTestAccess;
  friend struct PageConnection;  // a row of the connection table (MainPage.cpp)

  // One face's elements and its preview bitmap.
  struct FaceView {
    xaml::CanvasControl* canvas = nullptr;
    xaml::ProgressBar* bar = nullptr;
    xaml::TextBlock* details = nullptr;
    // Null until the first export; every export makes a new one, which the
    // renderer fills and the canvas draws.
    std::shared_ptr<graphics::CanvasBitmap> bitmap;
  };
  // The six faces in export order: front, right, back, left, up, down. The
  // connection table puts each face's elements here.
  std::array<FaceView, 6> faceViews;
  float ramInstalled = 0;
  std::int32_t maximumFaceWidth = 0;
  std::shared_ptr<platform::CancellationTokenSource> cancellationTokenSource;
  std::shared_ptr<graphics::CanvasBitmap> preview;

  // The named elements other than the faces'; the connection table in MainPage.cpp
  // wires each of them.
  xaml::CanvasControl* imageSourceCanvasControl = nullptr;
  xaml::TextBlock* imageSourceInformation = nullptr;
  xaml::TextBox* imageSourceTextBox = nullptr;
  xaml::Button* sourcePickerButton = nullptr;
  xaml::TextBox* outputDirectoryTextBox = nullptr;
  xaml::Button* outputPickerButton = nullptr;
  xaml::ComboBox* outputNamingComboBox = nullptr;
  xaml::ComboBox* outputSizeComboBox = nullptr;
  xaml::ComboBox* outputEncodingComboBox = nullptr;
  xaml::ToggleSwitch* supersamplingToggle = nullptr;
  xaml::ToggleSwitch* invertToggle = nullptr;
  xaml::Button* generateButton = nullptr;
  xaml::Button* cancelButton = nullptr;
  xaml::ScrollViewer* logTextScrollViewer = nullptr;
  xaml::TextBlock* aboutOrvane = nullptr;
  xaml::TextBlock* logTextBox = nullptr;
  xaml::ComboBoxItem* outputEncodingItemPng = nullptr;
  xaml::ComboBoxItem* outputEncodingItemBmp = nullptr;
  xaml::ComboBoxItem* outputEncodingItemJpg = nullptr;
  xaml::ComboBoxItem* outputSizeItemNative = nullptr;
  xaml::ComboBoxItem* outputSizeItemFixed512 = nullptr;
  xaml::ComboBoxItem* outputSizeItemFixed1024 = nullptr;
  xaml::ComboBoxItem* outputSizeItemFixed2048 = nullptr;
  xaml::ComboBoxItem* outputSizeItemFixed4096 = nullptr;
  xaml::ComboBoxItem* outputSizeItemFixed8192 = nullptr;
  xaml::ComboBoxItem* outputNamingItemDotLower = nullptr;
  xaml::ComboBoxItem* outputNamingItemCamel = nullptr;
  xaml::ComboBoxItem* outputNamingItemUnderscore = nullptr;
  xaml::ComboBoxItem* outputNamingItemFaceOnly = nullptr;

  bool _contentLoaded = false;

  // Whether an export is under way, from the start of GenerateFiles to its end:
  // exports share the face buffer, the configuration and the preview bitmaps, so a
  // second one must not start before the first has ended.
  bool exportRunning = false;
  // Source selections under way (picking, loading, describing); several may overlap.
  int sourceSelectionsRunning = 0;
  // The running export's pool task; the page waits for it when destroyed.
  QFuture<std::exception_ptr> renderTask;
  // Expires with the page: queued progress items check it before they run.
  std::shared_ptr<int> lifetime = std::make_shared<int>(0);
  // Test seam: when set, the preview preparation waits for the future it gives
  // before it loads its placeholder, as for a slow load, so that a test can act
  // in that moment however fast the machine is.
  std::function<QFuture<void>()> holdFacePlaceholder;

  // That the markup gave every element of the connection table, each where it belongs.
  void CheckAllConnected() const;

  // Log panel and view states.
  void LogToUi(const std::string& message);
  void ToggleDebug();
  void Grid_OnKeyDown(xaml::DependencyObject& sender, xaml::KeyRoutedEventArgs& e);
  void ShowEnabledGenerateButton();
  void ShowEnabledCancelButton();
  void ShowDisabledGenerateButton();
  void HideCanvases();
  void ShowFaceCanvases();
  void ShowFaceViews(xaml::Visibility visibility);  // every face's canvas, details and bar
  void ShowPreviewCanvas();
  void InvalidateUI();
  QCoro::Task<> ShowMessage();

  // Start-up.
  void AcquireFaceBuffer();
  void RestoreSettings();
  void RestoreSelection(xaml::ComboBox& list, const engine::OptionalText& storedName);
  void ShowSourceHint();

  // Canvases.
  void ImageSourceCanvasControl_CreateResources(xaml::CanvasControl& sender,
                                                xaml::CanvasCreateResourcesEventArgs& args);
  QCoro::Task<> ImageSourceCanvasControl_CreateResourcesAsync(xaml::CanvasControl& sender);
  void ImageSourceCanvasControl_Draw(xaml::CanvasControl& sender, xaml::CanvasDrawEventArgs& args);
  void FaceCanvasControl_Draw(xaml::CanvasControl& sender, xaml::CanvasDrawEventArgs& args);
  void ImageSourceCanvasControl_Loaded(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e);

  // Handlers that do nothing.
  void LogTextBox_SelectionChanged(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e);
  void ImageSource_TextChanged(xaml::DependencyObject& sender, xaml::TextChangedEventArgs& e);
  void OutputDirectory_TextChanged(xaml::DependencyObject& sender, xaml::TextChangedEventArgs& e);

  // Source and folder selection.
  void SourcePickerButton_Click(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e);
  void OutputPickerButton_Click(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e);
  QCoro::Task<> SelectImageSource();
  // The steps of a source selection: the load (null when it failed), its report,
  // and the details of a loaded source.
  QCoro::Task<std::shared_ptr<graphics::CanvasBitmap>> LoadSource(const platform::StorageFile& file,
                                                                  platform::IRandomAccessStream& stream);
  QCoro::Task<> ReportLoadFailure(const platform::StorageFile& file);
  QCoro::Task<> DescribeSource(const platform::StorageFile& file, const graphics::CanvasBitmap& loaded);
  QCoro::Task<> GetOutputFolder();

  // Progress.
  void UpdateProgress(const engine::UpdateStatusEventArgs& e);

  // Export.
  void SubmitButton_Click(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e);
  void CancelButton_Click(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e);
  bool ValidateForm();
  QCoro::Task<> GenerateFiles();
  // The steps of an export, in their order.
  void SaveChoices();                         // the lists and switches into the configuration, saved
  std::int32_t CheckedFaceDimension() const;  // the face size, refused above the device's maximum
  QCoro::Task<> PrepareFacePreviews(std::int32_t faceDimension);
  std::shared_ptr<engine::Renderer> MakeRenderer(std::shared_ptr<platform::StorageFolder> folder);
  // The completion lines, or the locked-file report in the log and a dialog; false
  // for any other error of the rendering, which is left to the caller.
  QCoro::Task<bool> ReportRenderOutcome(std::exception_ptr renderError, const platform::StorageFolder& folder);
  QCoro::Task<> ReportExportFailure(std::exception_ptr failure);  // in the log and a dialog
  // Runs a started asynchronous method that nobody waits for; a failure it ends
  // with goes to the log (and stderr) instead of vanishing.
  void StartReported(QCoro::Task<> task, std::string what);
};

}  // namespace orvane::app
