/*
 * Gives Qt widgets their own typed events and properties. Most events are raised from Qt signals,
 * while a text block finds selection changes by comparing. Qt holds the live state, such as the
 * current index, the checked flag and the scroll value, and the classes keep beside it what Qt has
 * no place for: item objects parallel to the list's entries, and the progress bar's fractional
 * values. A page owns the name scope and shows one content element, and it passes the loaded
 * notice down its tree.
 */
#include "xaml/Controls.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace orvane::xaml {

// ---- TextBlock ----

TextBlock::TextBlock(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void TextBlock::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  CheckSelection();
}

void TextBlock::keyReleaseEvent(QKeyEvent* event) {
  QLabel::keyReleaseEvent(event);
  CheckSelection();
}

// QLabel has no signal for a changed selection, so this runs after each mouse or key release and
// compares with what was last reported. Labels whose text cannot be selected by mouse are left
// out.
void TextBlock::CheckSelection() {
  if (!(textInteractionFlags() & Qt::TextSelectableByMouse)) return;
  const int start = selectionStart();
  const QString text = selectedText();
  // The start counts as well as the text: moving from the first "a" of "banana" to the second is a
  // change from 1 to 3.
  if (start == selectionStart_ && text == selectedText_) return;
  selectionStart_ = start;
  selectedText_ = text;
  RoutedEventArgs args;
  InvokeHandlers("a selection-changed handler", [&] { selectionChanged_.Raise(*this, args); });
}

// ---- TextBox ----

TextBox::TextBox(QWidget* parent) : QLineEdit(parent) {
  QObject::connect(this, &QLineEdit::textChanged, this, [this] {
    TextChangedEventArgs args;
    InvokeHandlers("a text-changed handler", [&] { textChanged_.Raise(*this, args); });
  });
}

// ---- Button ----

Button::Button(QWidget* parent) : QPushButton(parent) {
  QObject::connect(this, &QPushButton::clicked, this, [this] {
    RoutedEventArgs args;
    InvokeHandlers("a click handler", [&] { click_.Raise(*this, args); });
  });
}

// ---- ComboBoxItem / ComboBox ----

std::string ComboBoxItem::Content() const { return owner_->itemText(index_).toStdString(); }

bool ComboBoxItem::IsSelected() const { return owner_->currentIndex() == index_; }

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
  QObject::connect(this, &QComboBox::currentIndexChanged, this, [this] {
    SelectionChangedEventArgs args;
    InvokeHandlers("a selection-changed handler", [&] { selectionChanged_.Raise(*this, args); });
  });
}

ComboBoxItem& ComboBox::AddItem(const std::string& name, const std::string& content) {
  addItem(QString::fromStdString(content));
  // The entry is already in the Qt list, so its index is count() - 1: the first item gets 0.
  auto item = std::make_unique<ComboBoxItem>(*this, count() - 1);
  item->Name(name);
  item->Scope(Scope());
  items_.push_back(std::move(item));
  return *items_.back();
}

void ComboBox::AdoptEntries(const std::vector<std::string>& names) {
  // Starts after the items already held, so a repeated call makes no duplicates: with 2 items and
  // 5 entries it makes 2, 3 and 4, each taking the name at its own position.
  for (int i = static_cast<int>(items_.size()); i < count(); ++i) {
    auto item = std::make_unique<ComboBoxItem>(*this, i);
    if (static_cast<std::size_t>(i) < names.size()) item->Name(names[static_cast<std::size_t>(i)]);
    item->Scope(Scope());
    items_.push_back(std::move(item));
  }
}

ComboBoxItem* ComboBox::SelectedItem() const {
  const int index = currentIndex();
  // Covers -1, when nothing is selected, and an entry whose item object is not stored yet: the
  // first addItem can select entry 0 and signal the change before AddItem has stored its item.
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return nullptr;
  return items_[static_cast<std::size_t>(index)].get();
}

void ComboBox::SelectedItem(ComboBoxItem* item) {
  if (!item) {
    // Qt takes -1 as no selection.
    setCurrentIndex(-1);
    return;
  }
  // An item knows only its index, so one from another list would silently select whatever entry
  // stands at that index here.
  if (&item->Owner() != this)
    throw platform::ArgumentError("The item \"" + item->Name() + "\" does not belong to the list \"" + Name() + "\".");
  setCurrentIndex(item->Index());
}

// ---- ToggleSwitch ----

namespace {
constexpr int kTrackWidth = 40;
constexpr int kTrackHeight = 20;
constexpr int kTextGap = 10;
}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  // Without this, clicks would not change the checked state and the toggled signal below would not
  // come.
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QObject::connect(this, &QAbstractButton::toggled, this, [this] {
    update();
    RoutedEventArgs args;
    InvokeHandlers("a toggled handler", [&] { toggled_.Raise(*this, args); });
  });
}

QSize ToggleSwitch::sizeHint() const {
  const QFontMetrics fm(font());
  // Measures both texts and takes the wider, so the switch keeps its size when toggled. A widest
  // text of 30 gives a width of 40 + 10 + 30 + 2 = 82.
  const int textWidth = std::max(fm.horizontalAdvance(onContent_), fm.horizontalAdvance(offContent_));
  return {kTrackWidth + kTextGap + textWidth + 2, std::max(kTrackHeight + 4, fm.height() + 4)};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const bool on = isChecked();
  const bool enabled = isEnabled();
  // With a height of 24 the track starts at y = 2.5 and is 19 high; across it runs from x = 1.5 to
  // 40.5.
  const QRectF track(1.5, (height() - kTrackHeight) / 2.0 + 0.5, kTrackWidth - 1, kTrackHeight - 1);
  const qreal radius = track.height() / 2;
  QColor accent = pal.color(QPalette::Highlight);
  QColor outline = pal.color(QPalette::WindowText);
  if (!enabled) {
    accent = pal.color(QPalette::Disabled, QPalette::Mid);
    outline = pal.color(QPalette::Disabled, QPalette::WindowText);
  }
  if (on) {
    p.setPen(Qt::NoPen);
    p.setBrush(underMouse() && enabled ? accent.lighter(115) : accent);
  } else {
    p.setPen(QPen(outline, 1.5));
    p.setBrush(underMouse() && enabled ? pal.color(QPalette::Midlight) : Qt::transparent);
  }
  p.drawRoundedRect(track, radius, radius);
  // The knob is 19 - 8 = 11 wide, with a margin of 4 to the track: its left edge is at 5.5 when
  // off and at 40.5 - 4 - 11 = 25.5 when on.
  const qreal knob = track.height() - 8;
  const qreal knobX = on ? track.right() - 4 - knob : track.left() + 4;
  p.setPen(Qt::NoPen);
  p.setBrush(on ? pal.color(QPalette::HighlightedText) : outline);
  p.drawEllipse(QRectF(knobX, track.top() + 4, knob, knob));
  if (hasFocus()) {
    p.setPen(QPen(accent, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    // Widening by 1.5 on each side puts the focus outline's left edge at x = 0; the radius grows
    // equally so the curves stay parallel.
    p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
  }
  p.setPen(pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QRect textRect(kTrackWidth + kTextGap, 0, width() - kTrackWidth - kTextGap, height());
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, on ? onContent_ : offContent_);
}

// ---- ProgressBar ----

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {}

void ProgressBar::Minimum(double v) {
  minimum_ = v;
  ApplyRange();
}

void ProgressBar::Maximum(double v) {
  maximum_ = v;
  ApplyRange();
}

void ProgressBar::Value(double v) {
  // Kept unclamped so that a later range can still show it: 150 in a range of 0 to 100 shows 100,
  // and 150 once the maximum becomes 200.
  value_ = v;
  const double lo = Minimum();
  const double hi = Maximum();
  // std::clamp requires its lower bound not to exceed the upper. With a minimum of 10 and a
  // maximum of 5, as can happen between the two setters, the inner max makes both bounds 10.
  setValue(static_cast<int>(std::trunc(std::clamp(v, lo, std::max(lo, hi)))));
}

void ProgressBar::ApplyRange() {
  const int lo = static_cast<int>(std::trunc(Minimum()));
  // The bar counts in whole numbers, so 0.9 to 10.7 becomes 0 to 10, and a maximum below the
  // minimum gives an empty range at the minimum.
  const int hi = std::max(lo, static_cast<int>(std::trunc(Maximum())));
  setRange(lo, hi);
  // Qt may have reset a value that fell outside the new range, so the kept one is applied again.
  if (value_) Value(*value_);
}

// ---- ScrollViewer ----

ScrollViewer::ScrollViewer(QWidget* parent) : QScrollArea(parent) {}

bool ScrollViewer::ChangeView(std::optional<double> horizontalOffset, std::optional<double> verticalOffset,
                              std::optional<float> zoomFactor, bool disableAnimation) {
  (void)disableAnimation;  // scrolling is never animated here
  auto apply = [](QScrollBar* bar, double offset) {
    // NaN would pass through the clamp, and converting it to int is undefined; the bar stays where
    // it is instead.
    if (std::isnan(offset)) return;
    // An offset beyond the end stops there: 5000 with a maximum of 300 scrolls to 300.
    const double clamped = std::clamp(offset, static_cast<double>(bar->minimum()), static_cast<double>(bar->maximum()));
    bar->setValue(static_cast<int>(clamped));
  };
  if (horizontalOffset) apply(horizontalScrollBar(), *horizontalOffset);
  if (verticalOffset) apply(verticalScrollBar(), *verticalOffset);
  if (zoomFactor) zoomFactor_ = *zoomFactor;
  return true;
}

double ScrollViewer::HorizontalOffset() const { return horizontalScrollBar()->value(); }
double ScrollViewer::VerticalOffset() const { return verticalScrollBar()->value(); }
double ScrollViewer::ScrollableHeight() const { return verticalScrollBar()->maximum(); }
double ScrollViewer::ScrollableWidth() const { return horizontalScrollBar()->maximum(); }

// ---- Grid / Page ----

Grid::Grid(QWidget* parent) : QWidget(parent) {
  // Clicking an empty part of the page gives it the keyboard, so F12 reaches it.
  setFocusPolicy(Qt::ClickFocus);
}

Page::Page() : QWidget(nullptr) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The scope must exist before markup is loaded, since the loader registers every element name in
  // it.
  Scope(std::make_shared<NameScope>());
}

void Page::Content(UIElement* element) {
  // The deferred delete lets a handler that is running inside the old content return before its
  // widget is destroyed.
  if (content_ && content_->Widget()) content_->Widget()->deleteLater();
  content_ = element;
  if (element && element->Widget()) layout()->addWidget(element->Widget());
}

void Page::RaiseLoadedRecursively() {
  RaiseLoaded();
  // The list of descendants at all depths is complete before the loop begins, so widgets added by
  // a loaded handler are not part of this pass. Plain Qt widgets fail the cast and are passed
  // over.
  for (QWidget* child : findChildren<QWidget*>()) {
    if (auto* element = dynamic_cast<FrameworkElement*>(child)) element->RaiseLoaded();
  }
}

}  // namespace orvane::xaml
