#include "app/MainPage.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include <QLocale>
#include <QPointer>
#include <QString>

#include "app/PageText.h"
#include "graphics/CanvasDevice.h"
#include "platform/ApplicationData.h"
#include "platform/Color.h"
#include "platform/Errors.h"
#include "xaml/MessageDialog.h"

namespace orvane::app {

namespace {

constexpr const char* kMarkup = "ms-appx:///MainPage.ui";
constexpr const char* kSourcePlaceholder = "ms-appx:///Assets/2x1.png";

// The face previews' background under a bitmap: opaque red (230, 0, 0).
constexpr platform::Color kFaceBackground{255, 230, 0, 0};
// The fill of a face preview without a bitmap: fully transparent black.
constexpr platform::Color kFaceEmpty{0, 0, 0, 0};

// The shortest text that reads back as the same single-precision value ("4").
std::string ShortestText(float value) {
  return QString::number(static_cast<double>(value), 'g', QLocale::FloatingPointShortest).toStdString();
}

const char* TypeLabel(const xaml::Grid*) { return "Grid"; }
const char* TypeLabel(const xaml::CanvasControl*) { return "CanvasControl"; }
const char* TypeLabel(const xaml::TextBlock*) { return "TextBlock"; }
const char* TypeLabel(const xaml::TextBox*) { return "TextBox"; }
const char* TypeLabel(const xaml::Button*) { return "Button"; }
const char* TypeLabel(const xaml::ComboBox*) { return "ComboBox"; }
const char* TypeLabel(const xaml::ComboBoxItem*) { return "ComboBoxItem"; }
const char* TypeLabel(const xaml::ToggleSwitch*) { return "ToggleSwitch"; }
const char* TypeLabel(const xaml::ProgressBar*) { return "ProgressBar"; }
const char* TypeLabel(const xaml::ScrollViewer*) { return "ScrollViewer"; }

// The target of a connection id as the element type of its row; the markup and
// the table are made together, so anything else is a fault of the markup.
template <typename T>
T* As(xaml::DependencyObject* target, int id, const char* name) {
  auto* typed = dynamic_cast<T*>(target);
  if (!typed)
    throw platform::PlatformError("The page markup gives connection id " + std::to_string(id) +
                                  " to an element that is not a " + TypeLabel(static_cast<T*>(nullptr)) +
                                  (name ? std::string(" (expected \"") + name + "\")" : std::string()) + ".");
  if (name && typed->Name() != name)
    throw platform::PlatformError("The page markup gives connection id " + std::to_string(id) + " to \"" +
                                  typed->Name() + "\"; it belongs to \"" + name + "\".");
  return typed;
}

}  // namespace

xaml::TypeName MainPage::Type() {
  return {"orvane::app::MainPage", [] { return std::unique_ptr<xaml::Page>(new MainPage()); }};
}

MainPage::MainPage() {
  // 1. The markup, with every named element connected.
  InitializeComponent();
  // 2. The launch window.
  xaml::ApplicationView::PreferredLaunchViewSize({1280, 902});
  xaml::ApplicationView::PreferredLaunchWindowingMode(xaml::ApplicationViewWindowingMode::PreferredLaunchViewSize);
  // 3.
  ramInstalled = 4;
  maximumFaceWidth = 16384;
  // 4. - 7. The face buffer: one for the whole run. Its pages cost nothing until an
  // export's grid touches them.
  LogToUi("Initializing... OK.");
  LogToUi("Available memory: " + ShortestText(ramInstalled));
  const std::int32_t faceBufferLength = maximumFaceWidth * maximumFaceWidth * 4;  // 2^30, fits in 32 bits
  faceBytes = platform::MakeByteArray(static_cast<std::size_t>(faceBufferLength));
  LogToUi("Successfully acquired " + std::to_string(faceBytes->size()) + " bytes for canvas.");
  // 8. - 9. The stored settings into the controls.
  // A settings file that cannot be read, or a value of the wrong kind (a text under
  // a flag), must not keep the application from starting: what was read before the
  // failure stays, the rest keeps the fresh configuration's values, and the next
  // export's save writes proper values over the bad ones.
  outputConfiguration = std::make_shared<engine::OutputConfiguration>();
  std::optional<std::string> settingsProblem;
  try {
    outputConfiguration->LoadConfiguration();
    settingsProblem = platform::ApplicationData::Current().SettingsFileProblem();
  } catch (const std::exception& e) {
    settingsProblem = e.what();
  }
  if (settingsProblem)
    LogToUi("Some saved settings could not be read and were left at their defaults: " + *settingsProblem);
  if (outputConfiguration->Encoding()) RestoreSelection(*outputEncodingComboBox, outputConfiguration->Encoding());
  if (outputConfiguration->Naming()) RestoreSelection(*outputNamingComboBox, outputConfiguration->Naming());
  if (outputConfiguration->Size()) RestoreSelection(*outputSizeComboBox, outputConfiguration->Size());
  supersamplingToggle->IsOn(outputConfiguration->Supersample());
  invertToggle->IsOn(outputConfiguration->Invert());
  // 10.
  LogToUi("Configuration location: \n" + platform::ApplicationData::Current().RoamingFolder().Path());
  // 11. Front, right, back, left, up, down.
  faceCanvasControls = {faceFrontCanvasControl, faceRightCanvasControl, faceBackCanvasControl,
                        faceLeftCanvasControl,  faceUpCanvasControl,    faceDownCanvasControl};
  faceOutputDetails = {faceFrontOutputDetails, faceRightOutputDetails, faceBackOutputDetails,
                       faceLeftOutputDetails,  faceUpOutputDetails,    faceDownOutputDetails};
  faceProgressBars = {faceFrontCanvasProgress, faceRightCanvasProgress, faceBackCanvasProgress,
                      faceLeftCanvasProgress,  faceUpCanvasProgress,    faceDownCanvasProgress};
  // 12. - 13.
  ToggleDebug();
  HideCanvases();
  ShowPreviewCanvas();
  // 14. The hint, with the locale's digit grouping.
  const std::int32_t maximumWidth =
      std::min(graphics::CanvasDevice::GetSharedDevice()->MaximumBitmapSizeInPixels(), maximumFaceWidth);
  imageSourceInformation->Text(
      "For best results, use a high resolution image with a width equal to twice that of height. Maximum image width "
      "is " +
      GroupedNumberText(maximumWidth) + " pixels.");
  // 15.
  ShowEnabledGenerateButton();
}

MainPage::~MainPage() {
  // An export still running refers to the page's buffers and bitmaps: stop it and
  // wait until its pool task has returned.
  if (cancellationTokenSource) cancellationTokenSource->Cancel();
  if (renderTask.isValid()) renderTask.waitForFinished();
}

// ---- markup and wiring ----

void MainPage::InitializeComponent() {
  if (_contentLoaded) return;
  _contentLoaded = true;
  xaml::Application::LoadComponent(this, kMarkup, xaml::ComponentResourceLocation::Application);
  CheckAllConnected();
}

void MainPage::CheckAllConnected() const {
  const std::pair<const void*, const char*> fields[] = {
      {imageSourceCanvasControl, "imageSourceCanvasControl"},
      {imageSourceInformation, "imageSourceInformation"},
      {faceFrontCanvasControl, "faceFrontCanvasControl"},
      {faceFrontCanvasProgress, "faceFrontCanvasProgress"},
      {faceFrontOutputDetails, "faceFrontOutputDetails"},
      {faceRightCanvasControl, "faceRightCanvasControl"},
      {faceRightCanvasProgress, "faceRightCanvasProgress"},
      {faceRightOutputDetails, "faceRightOutputDetails"},
      {faceBackCanvasControl, "faceBackCanvasControl"},
      {faceBackCanvasProgress, "faceBackCanvasProgress"},
      {faceBackOutputDetails, "faceBackOutputDetails"},
      {faceLeftCanvasControl, "faceLeftCanvasControl"},
      {faceLeftCanvasProgress, "faceLeftCanvasProgress"},
      {faceLeftOutputDetails, "faceLeftOutputDetails"},
      {faceUpCanvasControl, "faceUpCanvasControl"},
      {faceUpCanvasProgress, "faceUpCanvasProgress"},
      {faceUpOutputDetails, "faceUpOutputDetails"},
      {faceDownCanvasControl, "faceDownCanvasControl"},
      {faceDownCanvasProgress, "faceDownCanvasProgress"},
      {faceDownOutputDetails, "faceDownOutputDetails"},
      {imageSourceTextBox, "imageSourceTextBox"},
      {sourcePickerButton, "sourcePickerButton"},
      {outputDirectoryTextBox, "outputDirectoryTextBox"},
      {outputPickerButton, "outputPickerButton"},
      {outputNamingComboBox, "outputNamingComboBox"},
      {outputSizeComboBox, "outputSizeComboBox"},
      {outputEncodingComboBox, "outputEncodingComboBox"},
      {supersamplingToggle, "supersamplingToggle"},
      {invertToggle, "invertToggle"},
      {generateButton, "generateButton"},
      {cancelButton, "cancelButton"},
      {logTextScrollViewer, "logTextScrollViewer"},
      {aboutOrvane, "aboutOrvane"},
      {logTextBox, "logTextBox"},
      {outputEncodingItemPng, "outputEncodingItemPng"},
      {outputEncodingItemBmp, "outputEncodingItemBmp"},
      {outputEncodingItemJpg, "outputEncodingItemJpg"},
      {outputSizeItemNative, "outputSizeItemNative"},
      {outputSizeItemFixed512, "outputSizeItemFixed512"},
      {outputSizeItemFixed1024, "outputSizeItemFixed1024"},
      {outputSizeItemFixed2048, "outputSizeItemFixed2048"},
      {outputSizeItemFixed4096, "outputSizeItemFixed4096"},
      {outputSizeItemFixed8192, "outputSizeItemFixed8192"},
      {outputNamingItemDotLower, "outputNamingItemDotLower"},
      {outputNamingItemCamel, "outputNamingItemCamel"},
      {outputNamingItemUnderscore, "outputNamingItemUnderscore"},
      {outputNamingItemFaceOnly, "outputNamingItemFaceOnly"},
  };
  for (const auto& [field, name] : fields)
    if (!field)
      throw platform::PlatformError(std::string("The page markup ") + kMarkup + " lacks the element \"" + name + "\".");
  // Each list item must sit in its own list, and every list must start with one selected.
  auto check = [](xaml::ComboBox* list, std::initializer_list<xaml::ComboBoxItem*> items) {
    for (xaml::ComboBoxItem* item : items)
      if (&item->Owner() != list)
        throw platform::PlatformError("The page markup puts \"" + item->Name() + "\" outside the list \"" +
                                      list->Name() + "\".");
    if (!list->SelectedItem())
      throw platform::PlatformError("The list \"" + list->Name() + "\" of the page markup starts without a selection.");
  };
  check(outputEncodingComboBox, {outputEncodingItemPng, outputEncodingItemBmp, outputEncodingItemJpg});
  check(outputSizeComboBox, {outputSizeItemNative, outputSizeItemFixed512, outputSizeItemFixed1024,
                             outputSizeItemFixed2048, outputSizeItemFixed4096, outputSizeItemFixed8192});
  check(outputNamingComboBox,
        {outputNamingItemDotLower, outputNamingItemCamel, outputNamingItemUnderscore, outputNamingItemFaceOnly});
  if (logTextScrollViewer->widget() != logTextBox)
    throw platform::PlatformError("The page markup must put \"logTextBox\" inside \"logTextScrollViewer\".");
}

void MainPage::Connect(int connectionId, xaml::DependencyObject* target) {
  auto bindFace = [&](int first, xaml::CanvasControl*& canvas, xaml::ProgressBar*& progress, xaml::TextBlock*& details,
                      const char* canvasName, const char* progressName, const char* detailsName) {
    if (connectionId == first) {
      canvas = As<xaml::CanvasControl>(target, connectionId, canvasName);
      canvas->Draw([this](xaml::CanvasControl& s, xaml::CanvasDrawEventArgs& a) { FaceCanvasControl_Draw(s, a); });
    } else if (connectionId == first + 1) {
      progress = As<xaml::ProgressBar>(target, connectionId, progressName);
    } else if (connectionId == first + 2) {
      details = As<xaml::TextBlock>(target, connectionId, detailsName);
    }
  };
  switch (connectionId) {
    case 2:
      As<xaml::Grid>(target, connectionId, nullptr)
          ->KeyDown([this](xaml::DependencyObject& s, xaml::KeyRoutedEventArgs& e) { Grid_OnKeyDown(s, e); });
      break;
    case 3:
      imageSourceCanvasControl = As<xaml::CanvasControl>(target, connectionId, "imageSourceCanvasControl");
      imageSourceCanvasControl->Draw(
          [this](xaml::CanvasControl& s, xaml::CanvasDrawEventArgs& a) { ImageSourceCanvasControl_Draw(s, a); });
      imageSourceCanvasControl->CreateResources(
          [this](xaml::CanvasControl& s, xaml::CanvasCreateResourcesEventArgs& a) {
            ImageSourceCanvasControl_CreateResources(s, a);
          });
      imageSourceCanvasControl->Loaded(
          [this](xaml::DependencyObject& s, xaml::RoutedEventArgs& e) { ImageSourceCanvasControl_Loaded(s, e); });
      break;
    case 4:
      imageSourceInformation = As<xaml::TextBlock>(target, connectionId, "imageSourceInformation");
      break;
    case 5:
    case 6:
    case 7:
      bindFace(5, faceFrontCanvasControl, faceFrontCanvasProgress, faceFrontOutputDetails, "faceFrontCanvasControl",
               "faceFrontCanvasProgress", "faceFrontOutputDetails");
      break;
    case 8:
    case 9:
    case 10:
      bindFace(8, faceRightCanvasControl, faceRightCanvasProgress, faceRightOutputDetails, "faceRightCanvasControl",
               "faceRightCanvasProgress", "faceRightOutputDetails");
      break;
    case 11:
    case 12:
    case 13:
      bindFace(11, faceBackCanvasControl, faceBackCanvasProgress, faceBackOutputDetails, "faceBackCanvasControl",
               "faceBackCanvasProgress", "faceBackOutputDetails");
      break;
    case 14:
    case 15:
    case 16:
      bindFace(14, faceLeftCanvasControl, faceLeftCanvasProgress, faceLeftOutputDetails, "faceLeftCanvasControl",
               "faceLeftCanvasProgress", "faceLeftOutputDetails");
      break;
    case 17:
    case 18:
    case 19:
      bindFace(17, faceUpCanvasControl, faceUpCanvasProgress, faceUpOutputDetails, "faceUpCanvasControl",
               "faceUpCanvasProgress", "faceUpOutputDetails");
      break;
    case 20:
    case 21:
    case 22:
      bindFace(20, faceDownCanvasControl, faceDownCanvasProgress, faceDownOutputDetails, "faceDownCanvasControl",
               "faceDownCanvasProgress", "faceDownOutputDetails");
      break;
    case 23:
      imageSourceTextBox = As<xaml::TextBox>(target, connectionId, "imageSourceTextBox");
      imageSourceTextBox->TextChanged(
          [this](xaml::DependencyObject& s, xaml::TextChangedEventArgs& e) { ImageSource_TextChanged(s, e); });
      break;
    case 24:
      sourcePickerButton = As<xaml::Button>(target, connectionId, "sourcePickerButton");
      sourcePickerButton->Click(
          [this](xaml::DependencyObject& s, xaml::RoutedEventArgs& e) { SourcePickerButton_Click(s, e); });
      break;
    case 25:
      outputDirectoryTextBox = As<xaml::TextBox>(target, connectionId, "outputDirectoryTextBox");
      outputDirectoryTextBox->TextChanged(
          [this](xaml::DependencyObject& s, xaml::TextChangedEventArgs& e) { OutputDirectory_TextChanged(s, e); });
      break;
    case 26:
      outputPickerButton = As<xaml::Button>(target, connectionId, "outputPickerButton");
      outputPickerButton->Click(
          [this](xaml::DependencyObject& s, xaml::RoutedEventArgs& e) { OutputPickerButton_Click(s, e); });
      break;
    case 27:
      outputNamingComboBox = As<xaml::ComboBox>(target, connectionId, "outputNamingComboBox");
      break;
    case 28:
      outputSizeComboBox = As<xaml::ComboBox>(target, connectionId, "outputSizeComboBox");
      break;
    case 29:
      outputEncodingComboBox = As<xaml::ComboBox>(target, connectionId, "outputEncodingComboBox");
      break;
    case 30:
      supersamplingToggle = As<xaml::ToggleSwitch>(target, connectionId, "supersamplingToggle");
      break;
    case 31:
      invertToggle = As<xaml::ToggleSwitch>(target, connectionId, "invertToggle");
      break;
    case 32:
      generateButton = As<xaml::Button>(target, connectionId, "generateButton");
      generateButton->Click([this](xaml::DependencyObject& s, xaml::RoutedEventArgs& e) { SubmitButton_Click(s, e); });
      break;
    case 33:
      cancelButton = As<xaml::Button>(target, connectionId, "cancelButton");
      cancelButton->Click([this](xaml::DependencyObject& s, xaml::RoutedEventArgs& e) { CancelButton_Click(s, e); });
      break;
    case 34:
      logTextScrollViewer = As<xaml::ScrollViewer>(target, connectionId, "logTextScrollViewer");
      break;
    case 35:
      aboutOrvane = As<xaml::TextBlock>(target, connectionId, "aboutOrvane");
      break;
    case 36:
      logTextBox = As<xaml::TextBlock>(target, connectionId, "logTextBox");
      logTextBox->SelectionChanged(
          [this](xaml::DependencyObject& s, xaml::RoutedEventArgs& e) { LogTextBox_SelectionChanged(s, e); });
      break;
    case 37:
      outputEncodingItemPng = As<xaml::ComboBoxItem>(target, connectionId, "outputEncodingItemPng");
      break;
    case 38:
      outputEncodingItemBmp = As<xaml::ComboBoxItem>(target, connectionId, "outputEncodingItemBmp");
      break;
    case 39:
      outputEncodingItemJpg = As<xaml::ComboBoxItem>(target, connectionId, "outputEncodingItemJpg");
      break;
    case 40:
      outputSizeItemNative = As<xaml::ComboBoxItem>(target, connectionId, "outputSizeItemNative");
      break;
    case 41:
      outputSizeItemFixed512 = As<xaml::ComboBoxItem>(target, connectionId, "outputSizeItemFixed512");
      break;
    case 42:
      outputSizeItemFixed1024 = As<xaml::ComboBoxItem>(target, connectionId, "outputSizeItemFixed1024");
      break;
    case 43:
      outputSizeItemFixed2048 = As<xaml::ComboBoxItem>(target, connectionId, "outputSizeItemFixed2048");
      break;
    case 44:
      outputSizeItemFixed4096 = As<xaml::ComboBoxItem>(target, connectionId, "outputSizeItemFixed4096");
      break;
    case 45:
      outputSizeItemFixed8192 = As<xaml::ComboBoxItem>(target, connectionId, "outputSizeItemFixed8192");
      break;
    case 46:
      outputNamingItemDotLower = As<xaml::ComboBoxItem>(target, connectionId, "outputNamingItemDotLower");
      break;
    case 47:
      outputNamingItemCamel = As<xaml::ComboBoxItem>(target, connectionId, "outputNamingItemCamel");
      break;
    case 48:
      outputNamingItemUnderscore = As<xaml::ComboBoxItem>(target, connectionId, "outputNamingItemUnderscore");
      break;
    case 49:
      outputNamingItemFaceOnly = As<xaml::ComboBoxItem>(target, connectionId, "outputNamingItemFaceOnly");
      break;
    default:
      break;
  }
  _contentLoaded = true;
}

xaml::IComponentConnector* MainPage::GetBindingConnector(int connectionId, xaml::DependencyObject* target) {
  (void)connectionId;
  (void)target;
  return nullptr;
}

// ---- log panel and view states ----

void MainPage::LogToUi(const std::string& message) {
  const std::string text = logTextBox->Text();
  if (text.empty()) {
    logTextBox->Text(text + message);
  } else {
    logTextBox->Text(text + "\n" + message);
    // To the end of the log, at its left edge, unzoomed.
    logTextScrollViewer->UpdateLayout();
    logTextScrollViewer->ChangeView(0.0, std::numeric_limits<double>::max(), 1.0f);
  }
  logTextBox->InvalidateArrange();
}

void MainPage::ToggleDebug() {
  if (logTextScrollViewer->Visibility() == xaml::Visibility::Collapsed) {
    logTextScrollViewer->Visibility(xaml::Visibility::Visible);
    LogToUi("Debug is active. Press F12 to close.");
  } else {
    logTextScrollViewer->Visibility(xaml::Visibility::Collapsed);
  }
}

void MainPage::Grid_OnKeyDown(xaml::DependencyObject& sender, xaml::KeyRoutedEventArgs& e) {
  (void)sender;
  if (e.Key().ToString() == "F12") ToggleDebug();
}

void MainPage::ShowEnabledGenerateButton() {
  generateButton->Visibility(xaml::Visibility::Visible);
  generateButton->IsEnabled(true);
  cancelButton->Visibility(xaml::Visibility::Collapsed);
  cancelButton->IsEnabled(false);
}

void MainPage::ShowEnabledCancelButton() {
  generateButton->Visibility(xaml::Visibility::Collapsed);
  generateButton->IsEnabled(false);
  cancelButton->Visibility(xaml::Visibility::Visible);
  cancelButton->IsEnabled(true);
  generateButton->InvalidateArrange();
  cancelButton->InvalidateArrange();
}

void MainPage::ShowDisabledGenerateButton() {
  generateButton->Visibility(xaml::Visibility::Visible);
  generateButton->IsEnabled(false);
  cancelButton->Visibility(xaml::Visibility::Collapsed);
  cancelButton->IsEnabled(false);
}

void MainPage::HideCanvases() {
  imageSourceCanvasControl->Visibility(xaml::Visibility::Collapsed);
  imageSourceInformation->Visibility(xaml::Visibility::Collapsed);
  for (auto* canvas : faceCanvasControls) canvas->Visibility(xaml::Visibility::Collapsed);
  for (auto* details : faceOutputDetails) details->Visibility(xaml::Visibility::Collapsed);
  for (auto* bar : faceProgressBars) bar->Visibility(xaml::Visibility::Collapsed);
}

void MainPage::ShowFaceCanvases() {
  for (auto* canvas : faceCanvasControls) canvas->Visibility(xaml::Visibility::Visible);
  for (auto* details : faceOutputDetails) details->Visibility(xaml::Visibility::Visible);
  for (auto* bar : faceProgressBars) bar->Visibility(xaml::Visibility::Visible);
}

void MainPage::ShowPreviewCanvas() {
  imageSourceCanvasControl->Visibility(xaml::Visibility::Visible);
  imageSourceInformation->Visibility(xaml::Visibility::Visible);
}

void MainPage::InvalidateUI() {
  for (auto* canvas : faceCanvasControls) canvas->Invalidate();
}

QCoro::Task<> MainPage::ShowMessage() {
  xaml::MessageDialog dialog(imageSourceTextBox->Text());
  co_await dialog.ShowAsync();
}

// ---- start-up ----

void MainPage::RestoreSelection(xaml::ComboBox& list, const engine::OptionalText& storedName) {
  // A stored name that is no item of this very list (edited by hand, or from
  // another version) keeps the markup's selection: every list keeps one item.
  auto* item = dynamic_cast<xaml::ComboBoxItem*>(FindName(*storedName));
  if (!item || &item->Owner() != &list) return;
  list.SelectedItem(item);
}

// ---- canvases ----

void MainPage::ImageSourceCanvasControl_CreateResources(xaml::CanvasControl& sender,
                                                        xaml::CanvasCreateResourcesEventArgs& args) {
  args.TrackAsyncAction(ImageSourceCanvasControl_CreateResourcesAsync(sender));
}

QCoro::Task<> MainPage::ImageSourceCanvasControl_CreateResourcesAsync(xaml::CanvasControl& sender) {
  (void)sender;  // the load is made on the page's own source canvas
  QPointer<MainPage> self(this);
  std::shared_ptr<graphics::CanvasBitmap> placeholder =
      co_await graphics::CanvasBitmap::LoadAsync(*imageSourceCanvasControl, kSourcePlaceholder);
  if (!self) co_return;
  preview = std::move(placeholder);
}

void MainPage::ImageSourceCanvasControl_Draw(xaml::CanvasControl& sender, xaml::CanvasDrawEventArgs& args) {
  (void)sender;
  const graphics::Rect destination{0, 0, imageSourceCanvasControl->Width(), imageSourceCanvasControl->Height()};
  if (bitmapImage) {
    args.DrawingSession().DrawImage(*bitmapImage, destination);
    return;
  }
  LogToUi("Maximum Direct2d source dimension is " +
          std::to_string(imageSourceCanvasControl->Device()->MaximumBitmapSizeInPixels()) + " pixels.");
  // Unscaled, at the origin. Nothing when the placeholder failed to load.
  if (preview) args.DrawingSession().DrawImage(*preview);
}

void MainPage::FaceCanvasControl_Draw(xaml::CanvasControl& sender, xaml::CanvasDrawEventArgs& args) {
  const graphics::Rect destination{0, 0, sender.Width(), sender.Height()};
  // Built at every draw, so a bitmap assigned since the last one is always seen.
  const std::map<std::string, std::shared_ptr<graphics::CanvasBitmap>> faces{
      {"faceFrontCanvasControl", faceFrontBitmap}, {"faceBackCanvasControl", faceBackBitmap},
      {"faceLeftCanvasControl", faceLeftBitmap},   {"faceRightCanvasControl", faceRightBitmap},
      {"faceUpCanvasControl", faceUpBitmap},       {"faceDownCanvasControl", faceDownBitmap},
  };
  const auto found = faces.find(sender.Name());
  const std::shared_ptr<graphics::CanvasBitmap> bitmap = found != faces.end() ? found->second : nullptr;
  graphics::CanvasDrawingSession& session = args.DrawingSession();
  if (bitmap) {
    session.Clear(kFaceBackground);
    session.DrawImage(*bitmap, destination);
  } else {
    session.FillRectangle(destination, kFaceEmpty);
    session.DrawRectangle(destination, platform::Colors::Gray);
  }
}

void MainPage::ImageSourceCanvasControl_Loaded(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e) {
  (void)sender;
  (void)e;
}

void MainPage::LogTextBox_SelectionChanged(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e) {
  (void)sender;
  (void)e;
}

void MainPage::ImageSource_TextChanged(xaml::DependencyObject& sender, xaml::TextChangedEventArgs& e) {
  (void)sender;
  (void)e;
}

void MainPage::OutputDirectory_TextChanged(xaml::DependencyObject& sender, xaml::TextChangedEventArgs& e) {
  (void)sender;
  (void)e;
}

}  // namespace orvane::app
