#include "app/MainPage.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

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
// Loaded when the source canvas creates its resources, and drawn there for as long as no source
// bitmap is set.
constexpr const char* kSourcePlaceholder = "ms-appx:///Assets/2x1.png";

// The face previews' background under a bitmap: opaque red (230, 0, 0).
constexpr platform::Color kFaceBackground{255, 230, 0, 0};
// The fill of a face preview without a bitmap: fully transparent black.
constexpr platform::Color kFaceEmpty{0, 0, 0, 0};

// The shortest text that reads back as the same single-precision value ("4").
std::string ShortestText(float value) {
  return QString::number(static_cast<double>(value), 'g', QLocale::FloatingPointShortest).toStdString();
}

// Only the static type of the argument picks the overload; the pointer itself is never read, so As
// can pass null. An element type used with As needs an overload here, for itself or a base, or the
// template does not compile.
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
  // The cast gives null for a null target as well as for an element of another type, so both end
  // in the exception below.
  auto* typed = dynamic_cast<T*>(target);
  if (!typed)
    throw platform::PlatformError("The page markup gives connection id " + std::to_string(id) +
                                  " to an element that is not a " + TypeLabel(static_cast<T*>(nullptr)) +
                                  (name ? std::string(" (expected \"") + name + "\")" : std::string()) + ".");
  // The name is checked besides the type because many ids share a type: two swapped buttons would
  // pass the cast and then run each other's handlers. A null name skips this check, as for the
  // grid of id 2.
  if (name && typed->Name() != name)
    throw platform::PlatformError("The page markup gives connection id " + std::to_string(id) + " to \"" +
                                  typed->Name() + "\"; it belongs to \"" + name + "\".");
  // The pointer is borrowed: the page stores it in a field and never deletes it.
  return typed;
}

// One event of an element, subscribed to a handler of the page: `event` is the
// element's registration (Button::Click), `handler` the page's method.
template <typename Registration, typename Sender, typename Args>
auto On(Registration event, void (MainPage::*handler)(Sender&, Args&)) {
  return [event, handler](auto& element, MainPage& page) {
    (element.*event)([&page, handler](Sender& sender, Args& args) { (page.*handler)(sender, args); });
  };
}

// Where a row's element is kept: a callable that gives the page's field for it.
template <typename T>
auto Field(T* MainPage::*field) {
  return [field](auto& page) -> auto& { return page.*field; };
}
// The element of a row that the page does not keep (the root grid), of type T.
template <typename T>
struct NotKept {};

template <typename Place>
struct KeptType {
  using type = std::remove_pointer_t<std::remove_reference_t<std::invoke_result_t<Place, MainPage&>>>;
};
template <typename T>
struct KeptType<NotKept<T>> {
  using type = T;
};
template <typename Place>
constexpr bool kIsKept = true;
template <typename T>
constexpr bool kIsKept<NotKept<T>> = false;

}  // namespace

// One row of the page's connection table: the element that the markup gives a
// connection id, where the page keeps it, and the page's handlers for its events.
// The one table drives both Connect and the check that the markup gave them all.
struct PageConnection {
  int id;
  const char* name;  // null for the root grid, which is not kept
  // Takes the target as the row's element type (a loud error otherwise), keeps it
  // and subscribes the row's handlers, in the row's order.
  std::function<void(MainPage&, xaml::DependencyObject*)> connect;
  // Whether the page holds the row's element; null for an element not kept.
  std::function<bool(const MainPage&)> held;
  // What must hold of the element once all are there; null when nothing.
  std::function<void(const MainPage&)> check;

  static const std::vector<PageConnection>& Table();

  // Where a face's element is kept: a part of its view, by its place in export order.
  template <typename T>
  static auto Face(std::size_t position, T* MainPage::FaceView::*part) {
    return [=](auto& page) -> auto& { return page.faceViews.at(position).*part; };
  }

  // An element kept at `place` (or not kept), its events subscribed in the order given.
  template <typename Place, typename... Events>
  static PageConnection Element(int id, const char* name, Place place, Events... events) {
    using T = typename KeptType<Place>::type;
    PageConnection row{id, name, nullptr, nullptr, nullptr};
    row.connect = [=](MainPage& page, xaml::DependencyObject* target) {
      T* element = As<T>(target, id, name);
      if constexpr (kIsKept<Place>) place(page) = element;
      (events(*element, page), ...);
    };
    if constexpr (kIsKept<Place>) row.held = [=](const MainPage& page) { return place(page) != nullptr; };
    return row;
  }
  // A list, which must start with one of its items selected: every export reads
  // all three selections.
  template <typename Place>
  static PageConnection List(int id, const char* name, Place list) {
    PageConnection row = Element(id, name, list);
    row.check = [list](const MainPage& page) {
      if (!list(page)->SelectedItem())
        throw platform::PlatformError("The list \"" + list(page)->Name() +
                                      "\" of the page markup starts without a selection.");
    };
    return row;
  }
  // An item, which must sit in its own list: its name is the setting that list stores.
  template <typename Place, typename ListPlace>
  static PageConnection Item(int id, const char* name, Place item, ListPlace list) {
    PageConnection row = Element(id, name, item);
    row.check = [item, list](const MainPage& page) {
      if (&item(page)->Owner() != list(page))
        throw platform::PlatformError("The page markup puts \"" + item(page)->Name() + "\" outside the list \"" +
                                      list(page)->Name() + "\".");
    };
    return row;
  }
};

// The connection table, in id order. An id outside it only marks the content as
// loaded (Connect).
const std::vector<PageConnection>& PageConnection::Table() {
  using View = MainPage::FaceView;
  const auto drawFace = On(&xaml::CanvasControl::Draw, &MainPage::FaceCanvasControl_Draw);
  const auto naming = Field(&MainPage::outputNamingComboBox);
  const auto size = Field(&MainPage::outputSizeComboBox);
  const auto encoding = Field(&MainPage::outputEncodingComboBox);
  static const std::vector<PageConnection> table{
      Element(2, nullptr, NotKept<xaml::Grid>{}, On(&xaml::Grid::KeyDown, &MainPage::Grid_OnKeyDown)),
      Element(3, "imageSourceCanvasControl", Field(&MainPage::imageSourceCanvasControl),
              On(&xaml::CanvasControl::Draw, &MainPage::ImageSourceCanvasControl_Draw),
              On(&xaml::CanvasControl::CreateResources, &MainPage::ImageSourceCanvasControl_CreateResources),
              On(&xaml::CanvasControl::Loaded, &MainPage::ImageSourceCanvasControl_Loaded)),
      Element(4, "imageSourceInformation", Field(&MainPage::imageSourceInformation)),
      Element(5, "faceFrontCanvasControl", Face(0, &View::canvas), drawFace),
      Element(6, "faceFrontCanvasProgress", Face(0, &View::bar)),
      Element(7, "faceFrontOutputDetails", Face(0, &View::details)),
      Element(8, "faceRightCanvasControl", Face(1, &View::canvas), drawFace),
      Element(9, "faceRightCanvasProgress", Face(1, &View::bar)),
      Element(10, "faceRightOutputDetails", Face(1, &View::details)),
      Element(11, "faceBackCanvasControl", Face(2, &View::canvas), drawFace),
      Element(12, "faceBackCanvasProgress", Face(2, &View::bar)),
      Element(13, "faceBackOutputDetails", Face(2, &View::details)),
      Element(14, "faceLeftCanvasControl", Face(3, &View::canvas), drawFace),
      Element(15, "faceLeftCanvasProgress", Face(3, &View::bar)),
      Element(16, "faceLeftOutputDetails", Face(3, &View::details)),
      Element(17, "faceUpCanvasControl", Face(4, &View::canvas), drawFace),
      Element(18, "faceUpCanvasProgress", Face(4, &View::bar)),
      Element(19, "faceUpOutputDetails", Face(4, &View::details)),
      Element(20, "faceDownCanvasControl", Face(5, &View::canvas), drawFace),
      Element(21, "faceDownCanvasProgress", Face(5, &View::bar)),
      Element(22, "faceDownOutputDetails", Face(5, &View::details)),
      Element(23, "imageSourceTextBox", Field(&MainPage::imageSourceTextBox),
              On(&xaml::TextBox::TextChanged, &MainPage::ImageSource_TextChanged)),
      Element(24, "sourcePickerButton", Field(&MainPage::sourcePickerButton),
              On(&xaml::Button::Click, &MainPage::SourcePickerButton_Click)),
      Element(25, "outputDirectoryTextBox", Field(&MainPage::outputDirectoryTextBox),
              On(&xaml::TextBox::TextChanged, &MainPage::OutputDirectory_TextChanged)),
      Element(26, "outputPickerButton", Field(&MainPage::outputPickerButton),
              On(&xaml::Button::Click, &MainPage::OutputPickerButton_Click)),
      List(27, "outputNamingComboBox", naming),
      List(28, "outputSizeComboBox", size),
      List(29, "outputEncodingComboBox", encoding),
      Element(30, "supersamplingToggle", Field(&MainPage::supersamplingToggle)),
      Element(31, "invertToggle", Field(&MainPage::invertToggle)),
      Element(32, "generateButton", Field(&MainPage::generateButton),
              On(&xaml::Button::Click, &MainPage::SubmitButton_Click)),
      Element(33, "cancelButton", Field(&MainPage::cancelButton),
              On(&xaml::Button::Click, &MainPage::CancelButton_Click)),
      Element(34, "logTextScrollViewer", Field(&MainPage::logTextScrollViewer)),
      Element(35, "aboutOrvane", Field(&MainPage::aboutOrvane)),
      Element(36, "logTextBox", Field(&MainPage::logTextBox),
              On(&xaml::TextBlock::SelectionChanged, &MainPage::LogTextBox_SelectionChanged)),
      Item(37, "outputEncodingItemPng", Field(&MainPage::outputEncodingItemPng), encoding),
      Item(38, "outputEncodingItemBmp", Field(&MainPage::outputEncodingItemBmp), encoding),
      Item(39, "outputEncodingItemJpg", Field(&MainPage::outputEncodingItemJpg), encoding),
      Item(40, "outputSizeItemNative", Field(&MainPage::outputSizeItemNative), size),
      Item(41, "outputSizeItemFixed512", Field(&MainPage::outputSizeItemFixed512), size),
      Item(42, "outputSizeItemFixed1024", Field(&MainPage::outputSizeItemFixed1024), size),
      Item(43, "outputSizeItemFixed2048", Field(&MainPage::outputSizeItemFixed2048), size),
      Item(44, "outputSizeItemFixed4096", Field(&MainPage::outputSizeItemFixed4096), size),
      Item(45, "outputSizeItemFixed8192", Field(&MainPage::outputSizeItemFixed8192), size),
      Item(46, "outputNamingItemDotLower", Field(&MainPage::outputNamingItemDotLower), naming),
      Item(47, "outputNamingItemCamel", Field(&MainPage::outputNamingItemCamel), naming),
      Item(48, "outputNamingItemUnderscore", Field(&MainPage::outputNamingItemUnderscore), naming),
      Item(49, "outputNamingItemFaceOnly", Field(&MainPage::outputNamingItemFaceOnly), naming),
  };
  return table;
}

xaml::TypeName MainPage::Type() {
  // Pairs the type's name with a factory, so no page is constructed until the factory is called;
  // the caller then owns the page through the unique_ptr.
  return {"orvane::app::MainPage", [] { return std::unique_ptr<xaml::Page>(new MainPage()); }};
}

MainPage::MainPage() {
  InitializeComponent();
  xaml::ApplicationView::PreferredLaunchViewSize({1280, 902});
  xaml::ApplicationView::PreferredLaunchWindowingMode(xaml::ApplicationViewWindowingMode::PreferredLaunchViewSize);
  ramInstalled = 4;
  maximumFaceWidth = 16384;
  LogToUi("Initializing... OK.");
  LogToUi("Available memory: " + ShortestText(ramInstalled));
  AcquireFaceBuffer();
  RestoreSettings();
  LogToUi("Configuration location: \n" + platform::ApplicationData::Current().RoamingFolder().Path());
  ToggleDebug();
  HideCanvases();
  ShowPreviewCanvas();
  ShowSourceHint();
  ShowEnabledGenerateButton();
}

// The body runs before the members are destroyed, so the buffers and bitmaps still exist while the
// task winds down. Cancelling has to come before waiting, or the wait would last until the export
// finished by itself.
MainPage::~MainPage() {
  // An export still running refers to the page's buffers and bitmaps: stop it and
  // wait until its pool task has returned.
  if (cancellationTokenSource) cancellationTokenSource->Cancel();
  // A default-constructed QFuture is not valid, so a page that never started an export does not
  // wait. Otherwise this blocks the calling thread until the task has ended.
  if (renderTask.isValid()) renderTask.waitForFinished();
}

// ---- start-up ----

void MainPage::AcquireFaceBuffer() {
  // One for the whole run. Its pages cost nothing until an export's grid touches them.
  const std::int32_t faceBufferLength = maximumFaceWidth * maximumFaceWidth * 4;  // 2^30, fits in 32 bits
  faceBytes = platform::MakeByteArray(static_cast<std::size_t>(faceBufferLength));
  LogToUi("Successfully acquired " + std::to_string(faceBytes->size()) + " bytes for canvas.");
}

void MainPage::RestoreSettings() {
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
}

void MainPage::RestoreSelection(xaml::ComboBox& list, const engine::OptionalText& storedName) {
  // A stored name that is no item of this very list (edited by hand, or from
  // another version) keeps the markup's selection: every list keeps one item.
  auto* item = dynamic_cast<xaml::ComboBoxItem*>(FindName(*storedName));
  // The item is null when nothing has the stored name or when the name belongs to another kind of
  // element. The owner test catches a real item of the wrong list: "outputSizeItemNative" stored
  // as the encoding is found, but it belongs to the size list and is ignored.
  if (!item || &item->Owner() != &list) return;
  list.SelectedItem(item);
}

void MainPage::ShowSourceHint() {
  // The largest source the device and the face buffer allow, with the locale's digit grouping.
  const std::int32_t maximumWidth =
      std::min(graphics::CanvasDevice::GetSharedDevice()->MaximumBitmapSizeInPixels(), maximumFaceWidth);
  imageSourceInformation->Text(
      "For best results, use a high resolution image with a width equal to twice that of height. Maximum image width "
      "is " +
      GroupedNumberText(maximumWidth) + " pixels.");
}

// ---- markup and wiring ----

void MainPage::InitializeComponent() {
  // Makes a second call harmless: loading again would connect the elements and subscribe their
  // handlers twice.
  if (_contentLoaded) return;
  // Set before the load, so a call made while the markup is still loading also returns at once.
  _contentLoaded = true;
  // The fields must be filled through Connect by the time this returns, because the check that
  // follows throws on the first one still null.
  xaml::Application::LoadComponent(this, kMarkup, xaml::ComponentResourceLocation::Application);
  CheckAllConnected();
}

void MainPage::CheckAllConnected() const {
  const std::vector<PageConnection>& table = PageConnection::Table();
  for (const PageConnection& row : table)
    if (row.held && !row.held(*this))
      throw platform::PlatformError(std::string("The page markup ") + kMarkup + " lacks the element \"" + row.name +
                                    "\".");
  for (const PageConnection& row : table)
    if (row.check) row.check(*this);
  if (logTextScrollViewer->widget() != logTextBox)
    throw platform::PlatformError("The page markup must put \"logTextBox\" inside \"logTextScrollViewer\".");
}

void MainPage::Connect(int connectionId, xaml::DependencyObject* target) {
  const std::vector<PageConnection>& table = PageConnection::Table();
  const auto row =
      std::find_if(table.begin(), table.end(), [&](const PageConnection& r) { return r.id == connectionId; });
  if (row != table.end()) row->connect(*this, target);
  _contentLoaded = true;
}

xaml::IComponentConnector* MainPage::GetBindingConnector(int connectionId, xaml::DependencyObject* target) {
  (void)connectionId;
  (void)target;
  return nullptr;
}

// ---- log panel and view states ----

void MainPage::LogToUi(const std::string& message) {
  // Reads the whole log and writes it back with the message added, so the cost of a line grows
  // with the length of the log. It touches controls and therefore belongs on the user-interface
  // thread.
  const std::string text = logTextBox->Text();
  // The first message gets no leading line break and no scrolling: "A" and then "B" give "A", a
  // line break, "B". An empty message on an empty log leaves it empty.
  if (text.empty()) {
    logTextBox->Text(text + message);
  } else {
    logTextBox->Text(text + "\n" + message);
    // To the end of the log, at its left edge, unzoomed.
    logTextScrollViewer->UpdateLayout();
    // The layout pass just before lets the viewer's height include the new line; without it the
    // view could stop short of the end. The largest double asks for the bottom whatever that
    // height is.
    logTextScrollViewer->ChangeView(0.0, std::numeric_limits<double>::max(), 1.0f);
  }
  logTextBox->InvalidateArrange();
}

// The panel's visibility is the only record of the debug state, so the first call depends on how
// the markup starts it. Messages are still collected while the panel is collapsed.
void MainPage::ToggleDebug() {
  if (logTextScrollViewer->Visibility() == xaml::Visibility::Collapsed) {
    // Shown before the message is logged, so the layout and scrolling in LogToUi work on a visible
    // panel.
    logTextScrollViewer->Visibility(xaml::Visibility::Visible);
    LogToUi("Debug is active. Press F12 to close.");
  } else {
    logTextScrollViewer->Visibility(xaml::Visibility::Collapsed);
  }
}

void MainPage::Grid_OnKeyDown(xaml::DependencyObject& sender, xaml::KeyRoutedEventArgs& e) {
  (void)sender;
  // The key is compared by its text form; any other key is left alone.
  if (e.Key().ToString() == "F12") ToggleDebug();
}

// One of three button states. Each sets visibility and enabling of both buttons, so it can follow
// either of the others and exactly one button is ever visible.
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
  // Both buttons have changed visibility, so both are marked to be arranged again.
  generateButton->InvalidateArrange();
  cancelButton->InvalidateArrange();
}

// Keeps the generate button in view but unusable and offers no cancel button, so neither action
// can be started from here.
void MainPage::ShowDisabledGenerateButton() {
  generateButton->Visibility(xaml::Visibility::Visible);
  generateButton->IsEnabled(false);
  cancelButton->Visibility(xaml::Visibility::Collapsed);
  cancelButton->IsEnabled(false);
}

void MainPage::HideCanvases() {
  imageSourceCanvasControl->Visibility(xaml::Visibility::Collapsed);
  imageSourceInformation->Visibility(xaml::Visibility::Collapsed);
  ShowFaceViews(xaml::Visibility::Collapsed);
}

void MainPage::ShowFaceCanvases() { ShowFaceViews(xaml::Visibility::Visible); }

void MainPage::ShowFaceViews(xaml::Visibility visibility) {
  for (const FaceView& face : faceViews) {
    face.canvas->Visibility(visibility);
    face.details->Visibility(visibility);
    face.bar->Visibility(visibility);
  }
}

void MainPage::ShowPreviewCanvas() {
  imageSourceCanvasControl->Visibility(xaml::Visibility::Visible);
  imageSourceInformation->Visibility(xaml::Visibility::Visible);
}

void MainPage::InvalidateUI() {
  for (const FaceView& face : faceViews) face.canvas->Invalidate();
}

QCoro::Task<> MainPage::ShowMessage() {
  // The dialog lives in the coroutine's frame, so it lasts until the awaited call has finished.
  // The text is read before the suspension, and the page is not used after it.
  xaml::MessageDialog dialog(imageSourceTextBox->Text());
  co_await dialog.ShowAsync();
}

// ---- canvases ----

void MainPage::ImageSourceCanvasControl_CreateResources(xaml::CanvasControl& sender,
                                                        xaml::CanvasCreateResourcesEventArgs& args) {
  // The handler returns nothing, so the running load is handed to the event arguments instead of
  // being dropped.
  args.TrackAsyncAction(ImageSourceCanvasControl_CreateResourcesAsync(sender));
}

QCoro::Task<> MainPage::ImageSourceCanvasControl_CreateResourcesAsync(xaml::CanvasControl& sender) {
  (void)sender;  // the load is made on the page's own source canvas
  // Becomes null if the page is destroyed while the load is suspended. A plain this pointer would
  // give no sign of that on resumption.
  QPointer<MainPage> self(this);
  std::shared_ptr<graphics::CanvasBitmap> placeholder =
      co_await graphics::CanvasBitmap::LoadAsync(*imageSourceCanvasControl, kSourcePlaceholder);
  // Must come before any member is touched after the wait, because the assignment below would
  // otherwise write into a destroyed page.
  if (!self) co_return;
  // If loading throws, this line is not reached and preview keeps its earlier value, which is null
  // at first; the draw handler allows for that.
  preview = std::move(placeholder);
}

void MainPage::ImageSourceCanvasControl_Draw(xaml::CanvasControl& sender, xaml::CanvasDrawEventArgs& args) {
  (void)sender;
  // Covers the whole control, so the source bitmap is scaled to the control's size, and its
  // proportions hold only if the control has the same ones.
  const graphics::Rect destination{0, 0, imageSourceCanvasControl->Width(), imageSourceCanvasControl->Height()};
  // A chosen source takes precedence over the placeholder, even when both are loaded.
  if (bitmapImage) {
    args.DrawingSession().DrawImage(*bitmapImage, destination);
    return;
  }
  // Reached only while no source bitmap is set; each such draw logs the limit of the device behind
  // this canvas.
  LogToUi("Maximum Direct2d source dimension is " +
          std::to_string(imageSourceCanvasControl->Device()->MaximumBitmapSizeInPixels()) + " pixels.");
  // Unscaled, at the origin. Nothing when the placeholder failed to load.
  if (preview) args.DrawingSession().DrawImage(*preview);
}

void MainPage::FaceCanvasControl_Draw(xaml::CanvasControl& sender, xaml::CanvasDrawEventArgs& args) {
  const graphics::Rect destination{0, 0, sender.Width(), sender.Height()};
  // The bitmap the face's view holds at this draw, so one assigned since the last
  // draw is always seen.
  const auto face =
      std::find_if(faceViews.begin(), faceViews.end(), [&](const FaceView& view) { return view.canvas == &sender; });
  const std::shared_ptr<graphics::CanvasBitmap> bitmap = face != faceViews.end() ? face->bitmap : nullptr;
  graphics::CanvasDrawingSession& session = args.DrawingSession();
  if (bitmap) {
    session.Clear(kFaceBackground);
    session.DrawImage(*bitmap, destination);
  } else {
    session.FillRectangle(destination, kFaceEmpty);
    session.DrawRectangle(destination, platform::Colors::Gray);
  }
}

// Nothing is left to do here, since the placeholder is loaded through the CreateResources event.
void MainPage::ImageSourceCanvasControl_Loaded(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e) {
  (void)sender;
  (void)e;
}

void MainPage::LogTextBox_SelectionChanged(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e) {
  (void)sender;
  (void)e;
}

// Editing the text does not load anything: bitmapImage stays as it was.
void MainPage::ImageSource_TextChanged(xaml::DependencyObject& sender, xaml::TextChangedEventArgs& e) {
  (void)sender;
  (void)e;
}

// Likewise, editing this text leaves outputFolder unchanged.
void MainPage::OutputDirectory_TextChanged(xaml::DependencyObject& sender, xaml::TextChangedEventArgs& e) {
  (void)sender;
  (void)e;
}

}  // namespace orvane::app
