/*
 * Keeps the process's single current application object, delivers launch and suspension to it, and
 * turns page markup into named, connected elements. The constructor publishes the object,
 * Initialize takes ownership of it, and Start runs initialize, launch, event loop and shutdown in
 * that order. LoadComponent opens the package file and hands it to LoadComponentFrom, which
 * installs the loaded root in the page, then names, sizes and checks the elements. Connection ids
 * are gathered along the way and delivered to the page in one pass at the end.
 */
#include "xaml/Application.h"

#include <algorithm>
#include <set>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>

#include "platform/Package.h"
#include "xaml/Controls.h"
#include "xaml/MarkupLoader.h"
#include "xaml/Window.h"

namespace orvane::xaml {

// ---- suspension ----

void SuspendingOperation::Deferral::Complete() {
  // A repeated call must not lower the shared count again: with two deferrals taken, completing
  // one of them twice would bring the count from 2 to 0 and let the suspension proceed while the
  // other is still at work.
  if (completed_) return;
  completed_ = true;
  --*outstanding_;
}

std::shared_ptr<SuspendingDeferral> SuspendingOperation::GetDeferral() {
  // The count is shared through the pointer, so a deferral can be completed after the event
  // arguments are gone and the operation's holder still sees it. The number taken never falls,
  // which tells "none was taken" from "all have completed".
  ++*outstanding_;
  ++taken_;
  return std::shared_ptr<SuspendingDeferral>(new SuspendingDeferral(outstanding_));
}

// ---- application object ----

namespace {
// Set by the constructor and not owning; the pointer below owns the object once Initialize has
// seen the callback make it.
Application* g_current = nullptr;
std::unique_ptr<Application> g_owned;
}  // namespace

Application::Application() {
  g_current = this;
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // With this object as the connection's context, Qt drops the connection when the object is
    // destroyed. When no QGuiApplication exists yet, nothing is connected and only direct calls of
    // RaiseSuspending raise the event.
    QObject::connect(gui, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
      if (state == Qt::ApplicationSuspended) RaiseSuspending();
    });
  }
}

Application::~Application() {
  // A newer application object may have made itself current already; destroying an older one must
  // not clear that.
  if (g_current == this) g_current = nullptr;
}

Application* Application::Current() { return g_current; }

void Application::Initialize(const ApplicationInitializationCallback& callback) {
  g_owned.reset();
  // Clears a current object that was not owned here as well, so that a non-null pointer after the
  // callback proves that the callback constructed one.
  g_current = nullptr;
  ApplicationInitializationCallbackParams params;
  callback(params);
  if (!g_current) throw platform::PlatformError("The application initialization callback made no application object.");
  // The object is deleted through this pointer later, so the callback must make it with new and
  // must not keep ownership.
  g_owned.reset(g_current);
}

void Application::Launch(LaunchActivatedEventArgs& e) {
  if (!g_current) throw platform::PlatformError("There is no application object to launch.");
  g_current->OnLaunched(e);
}

SuspendingOperation Application::RaiseSuspending() {
  SuspendingOperation operation;
  // With no application the operation comes back with a count of 0, so CanProceed() is true.
  if (!g_current) return operation;
  // The arguments point at the local operation, so a handler may use them only during its call;
  // work that goes on longer has to hold a deferral.
  SuspendingEventArgs args(operation);
  InvokeHandlers("a suspending handler", [&] { g_current->suspending_.Raise(*g_current, args); });
  return operation;
}

void Application::Shutdown() {
  // The window goes first, while the application object still exists.
  Window::ResetCurrent();
  g_owned.reset();
  g_current = nullptr;
}

int Application::Start(ApplicationInitializationCallback callback) {
  // Stays 1 unless the event loop returns a code of its own. A launch that throws skips the loop,
  // but Shutdown still runs.
  int code = 1;
  try {
    Initialize(callback);
    LaunchActivatedEventArgs launch(false, std::string());
    Launch(launch);
    code = QApplication::exec();
  } catch (...) {
    ReportUnhandledError("the application", std::current_exception());
    code = 1;
  }
  Shutdown();
  return code;
}

// ---- markup ----

namespace {

// Gives, for example, "nameBox" (QLineEdit) for a TextBox: the element classes declare no
// Q_OBJECT, so the meta-object names their nearest Qt base.
std::string Describe(QWidget* w) {
  std::string text = "\"";
  text += w->objectName().toStdString();
  text += "\" (";
  text += w->metaObject()->className();
  text += ")";
  return text;
}

// A dynamic property that must be a whole number, if it is present.
std::optional<int> IntProperty(QObject* o, const char* name, const std::string& what) {
  const QVariant v = o->property(name);
  // An absent property gives an invalid variant and is no error; a present one that does not
  // convert, such as the text "abc", throws.
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  const int value = v.toInt(&ok);
  if (!ok) throw platform::PlatformError("The " + std::string(name) + " of " + what + " is not a whole number.");
  return value;
}

std::optional<double> DoubleProperty(QObject* o, const char* name, const std::string& what) {
  const QVariant v = o->property(name);
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  const double value = v.toDouble(&ok);
  if (!ok) throw platform::PlatformError("The " + std::string(name) + " of " + what + " is not a number.");
  return value;
}

}  // namespace

void Application::LoadComponent(DependencyObject* component, const std::string& uri,
                                ComponentResourceLocation location) {
  (void)location;  // every markup here is a file of the application package
  QFile file(QString::fromStdString(platform::PackagePath(uri)));
  if (!file.open(QIODevice::ReadOnly))
    throw platform::PlatformError("The page markup " + uri + " is not in the application package.");
  LoadComponentFrom(component, file, uri);
}

namespace {

// The connection ids of one markup, each given once, with their targets in the
// markup's order.
class ConnectionList {
 public:
  explicit ConnectionList(const std::string& uri) : uri_(uri) {}

  void Add(int id, DependencyObject* target, const std::string& what) {
    // The set only detects duplicates; the vector keeps the order in which the targets are
    // connected.
    if (!ids_.insert(id).second)
      throw platform::PlatformError("The page markup " + uri_ + " gives the connection id " + std::to_string(id) +
                                    " twice (again on " + what + ").");
    connections_.emplace_back(id, target);
  }
  void ConnectAll(IComponentConnector& connector) const {
    for (const auto& [id, target] : connections_) connector.Connect(id, target);
  }

 private:
  std::string uri_;
  std::vector<std::pair<int, DependencyObject*>> connections_;
  std::set<int> ids_;
};

// A list's items from its markup properties: their names (one per item), in the
// page's name scope, and their connection ids where the markup gives them.
void AdoptListItems(ComboBox& list, const QWidget& w, const std::string& what, NameScope& scope,
                    ConnectionList& connections) {
  const QStringList names = w.property("itemNames").toStringList();
  const QStringList itemIds = w.property("itemConnectionIds").toStringList();
  // An absent property reads as an empty list, so a list with entries must name them all: three
  // entries with two names throw. The ids may be left out entirely, but not in part.
  if (names.size() != list.count())
    throw platform::PlatformError("The list " + what + " names " + std::to_string(names.size()) + " items but holds " +
                                  std::to_string(list.count()) + ".");
  if (!itemIds.isEmpty() && itemIds.size() != list.count())
    throw platform::PlatformError("The list " + what + " gives " + std::to_string(itemIds.size()) +
                                  " item connection ids for " + std::to_string(list.count()) + " items.");
  std::vector<std::string> itemNames;
  for (const QString& n : names) itemNames.push_back(n.toStdString());
  list.AdoptEntries(itemNames);
  for (int i = 0; i < list.count(); ++i) {
    ComboBoxItem& item = *list.Items()[static_cast<std::size_t>(i)];
    scope.Register(item.Name(), item);
    if (itemIds.isEmpty()) continue;
    bool ok = false;
    const int id = itemIds[i].toInt(&ok);
    if (!ok)
      throw platform::PlatformError("The item connection id \"" + itemIds[i].toStdString() + "\" of the list " + what +
                                    " is not a whole number.");
    // Item ids go into the same list as element ids, so an id must be unique across the whole
    // page.
    connections.Add(id, &item, "the item \"" + item.Name() + "\"");
  }
}

}  // namespace

void Application::LoadComponentFrom(DependencyObject* component, QIODevice& markup, const std::string& uri) {
  auto* page = dynamic_cast<Page*>(component);
  if (!page) throw platform::ArgumentError("Only a page can load markup (" + uri + ").");
  // A cross-cast: the page's own class must also derive from IComponentConnector. Both casts are
  // checked before the page is touched.
  auto* connector = dynamic_cast<IComponentConnector*>(component);
  if (!connector) throw platform::ArgumentError("The page that loads " + uri + " cannot be connected to it.");

  MarkupLoader loader;
  QWidget* root = loader.load(&markup, page);
  if (!root)
    throw platform::PlatformError("The page markup " + uri + " does not load: " + loader.errorString().toStdString());
  auto* rootElement = dynamic_cast<UIElement*>(root);
  if (!rootElement) {
    delete root;
    throw platform::PlatformError("The root of the page markup " + uri + " is " + Describe(root) + ", not an element.");
  }
  page->Content(rootElement);
  // Every text of the page is shown as written, whatever the markup says: a file
  // name or a system message that looks like markup is not markup.
  for (QLabel* label : root->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);

  // Name the elements, give them their sizes and collect their connection ids.
  const std::shared_ptr<NameScope>& scope = page->Scope();
  ConnectionList connections(uri);
  // The loader's own elements, kept as a set for the check below that tells them from plain Qt
  // widgets.
  const std::set<QWidget*> ours(loader.Elements().begin(), loader.Elements().end());
  for (QWidget* w : loader.Elements()) {
    auto* element = dynamic_cast<FrameworkElement*>(w);
    const std::string what = Describe(w);
    element->Scope(scope);
    element->Name(w->objectName().toStdString());
    if (!element->Name().empty()) scope->Register(element->Name(), *element);
    if (auto width = DoubleProperty(w, "Width", what)) element->Width(*width);
    if (auto height = DoubleProperty(w, "Height", what)) element->Height(*height);
    if (auto id = IntProperty(w, "connectionId", what)) connections.Add(*id, element, what);
    // Comes after the list's own id, so a list with id 4 and item ids 5 and 6 is connected as 4,
    // 5, 6.
    if (auto* list = dynamic_cast<ComboBox*>(w)) AdoptListItems(*list, *w, what, *scope, connections);
  }
  // A plain Qt widget cannot be connected: a connection id on one is a fault of the markup.
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!ours.count(w) && w->property("connectionId").isValid())
      throw platform::PlatformError("The page markup " + uri + " gives a connection id to " + Describe(w) +
                                    ", which is not an element type.");
  }
  // Runs last, so that Connect finds every element named, sized and registered, and a markup that
  // fails a check connects nothing.
  connections.ConnectAll(*connector);
}

}  // namespace orvane::xaml
