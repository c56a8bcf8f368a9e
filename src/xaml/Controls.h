#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include "xaml/Core.h"

// The page's element types. Each is its Qt widget with the element interface on
// top, so the widget tree owns the elements and a page's fields are plain pointers.

namespace orvane::xaml {

class TextChangedEventArgs : public RoutedEventArgs {};

// A read-only text (QLabel). Selecting text with the mouse raises SelectionChanged
// when the label allows selection.
class TextBlock : public QLabel, public FrameworkElement {
 public:
  explicit TextBlock(QWidget* parent = nullptr);
  QWidget* Widget() const override { return const_cast<TextBlock*>(this); }

  std::string Text() const { return text().toStdString(); }
  void Text(const std::string& v) { setText(QString::fromStdString(v)); }

  platform::EventToken SelectionChanged(RoutedEventHandler handler) {
    return selectionChanged_.Add(std::move(handler));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void CheckSelection();
  platform::Event<DependencyObject&, RoutedEventArgs&> selectionChanged_;
  int selectionStart_ = -1;
  QString selectedText_;
};

// A one-line text box (QLineEdit); TextChanged follows every change of the text,
// typed or set.
class TextBox : public QLineEdit, public Control {
 public:
  explicit TextBox(QWidget* parent = nullptr);
  QWidget* Widget() const override { return const_cast<TextBox*>(this); }

  std::string Text() const { return text().toStdString(); }
  void Text(const std::string& v) { setText(QString::fromStdString(v)); }

  platform::EventToken TextChanged(std::function<void(DependencyObject&, TextChangedEventArgs&)> handler) {
    return textChanged_.Add(std::move(handler));
  }

 protected:
  const char* StyleSelector() const override { return "QLineEdit"; }

 private:
  platform::Event<DependencyObject&, TextChangedEventArgs&> textChanged_;
};

class Button : public QPushButton, public Control {
 public:
  explicit Button(QWidget* parent = nullptr);
  QWidget* Widget() const override { return const_cast<Button*>(this); }

  std::string Content() const { return text().toStdString(); }
  void Content(const std::string& v) { setText(QString::fromStdString(v)); }

  platform::EventToken Click(RoutedEventHandler handler) { return click_.Add(std::move(handler)); }

 protected:
  const char* StyleSelector() const override { return "QPushButton"; }

 private:
  platform::Event<DependencyObject&, RoutedEventArgs&> click_;
};

class ComboBox;

// One entry of a ComboBox. It has no widget of its own; its name is what the
// settings store keeps for a choice.
class ComboBoxItem : public FrameworkElement {
 public:
  ComboBoxItem(xaml::ComboBox& owner, int index) : owner_(&owner), index_(index) {}
  QWidget* Widget() const override { return nullptr; }

  xaml::ComboBox& Owner() const { return *owner_; }
  int Index() const { return index_; }
  std::string Content() const;
  bool IsSelected() const;

 private:
  xaml::ComboBox* owner_;
  int index_;
};

class SelectionChangedEventArgs : public RoutedEventArgs {};

class ComboBox : public QComboBox, public Control {
 public:
  explicit ComboBox(QWidget* parent = nullptr);
  QWidget* Widget() const override { return const_cast<ComboBox*>(this); }

  // The items, one for each entry of the list, in list order (made by the markup
  // loader from the entries that the markup gives).
  const std::vector<std::unique_ptr<ComboBoxItem>>& Items() const { return items_; }
  ComboBoxItem& AddItem(const std::string& name, const std::string& content);
  // Makes one item for each entry of the Qt list that has none yet.
  void AdoptEntries(const std::vector<std::string>& names);

  // Null when nothing is selected.
  ComboBoxItem* SelectedItem() const;
  // Selects the item (null: no selection). Throws platform::ArgumentError for an
  // item of another list.
  void SelectedItem(ComboBoxItem* item);

  platform::EventToken SelectionChanged(std::function<void(DependencyObject&, SelectionChangedEventArgs&)> handler) {
    return selectionChanged_.Add(std::move(handler));
  }

 protected:
  const char* StyleSelector() const override { return "QComboBox"; }

 private:
  std::vector<std::unique_ptr<ComboBoxItem>> items_;
  platform::Event<DependencyObject&, SelectionChangedEventArgs&> selectionChanged_;
};

// An on/off switch, painted as a rounded track with a sliding knob and the state
// text ("On"/"Off") beside it.
class ToggleSwitch : public QAbstractButton, public Control {
 public:
  explicit ToggleSwitch(QWidget* parent = nullptr);
  QWidget* Widget() const override { return const_cast<ToggleSwitch*>(this); }

  bool IsOn() const { return isChecked(); }
  void IsOn(bool v) { setChecked(v); }
  void OnContent(QString text) {
    onContent_ = std::move(text);
    update();
  }
  void OffContent(QString text) {
    offContent_ = std::move(text);
    update();
  }

  platform::EventToken Toggled(RoutedEventHandler handler) { return toggled_.Add(std::move(handler)); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  QString onContent_ = QStringLiteral("On");
  QString offContent_ = QStringLiteral("Off");
  platform::Event<DependencyObject&, RoutedEventArgs&> toggled_;
};

// A bar over [Minimum, Maximum]; Value and Maximum are kept as given (doubles), the
// Qt bar shows them truncated to whole numbers.
class ProgressBar : public QProgressBar, public Control {
 public:
  explicit ProgressBar(QWidget* parent = nullptr);
  QWidget* Widget() const override { return const_cast<ProgressBar*>(this); }

  double Minimum() const { return minimum_.value_or(minimum()); }
  void Minimum(double v);
  double Maximum() const { return maximum_.value_or(maximum()); }
  void Maximum(double v);
  double Value() const { return value_.value_or(value() < minimum() ? minimum() : value()); }
  void Value(double v);

 protected:
  const char* StyleSelector() const override { return "QProgressBar"; }

 private:
  void ApplyRange();
  std::optional<double> minimum_;
  std::optional<double> maximum_;
  std::optional<double> value_;
};

// A scrolling view over one element (QScrollArea with a resizable content widget).
class ScrollViewer : public QScrollArea, public Control {
 public:
  explicit ScrollViewer(QWidget* parent = nullptr);
  QWidget* Widget() const override { return const_cast<ScrollViewer*>(this); }

  // Scrolls to the offsets, each clamped to the scrollable range; an absent value
  // keeps its current one. The zoom factor is accepted and kept; this viewer does
  // not zoom. Returns true.
  bool ChangeView(std::optional<double> horizontalOffset, std::optional<double> verticalOffset,
                  std::optional<float> zoomFactor, bool disableAnimation = false);
  double HorizontalOffset() const;
  double VerticalOffset() const;
  double ScrollableHeight() const;
  double ScrollableWidth() const;
  float ZoomFactor() const { return zoomFactor_; }

 protected:
  const char* StyleSelector() const override { return "QScrollArea"; }

 private:
  float zoomFactor_ = 1.0f;
};

// A layout container (the page's root); its layout comes from the markup.
class Grid : public QWidget, public FrameworkElement {
 public:
  explicit Grid(QWidget* parent = nullptr);
  QWidget* Widget() const override { return const_cast<Grid*>(this); }
};

// A page: the root of a markup's elements and their name scope.
class Page : public QWidget, public FrameworkElement {
 public:
  Page();
  QWidget* Widget() const override { return const_cast<Page*>(this); }

  UIElement* Content() const { return content_; }
  // Puts the element (the markup's root) into the page; the page owns it.
  void Content(UIElement* element);

  // Raises Loaded on the page and every element in it, once.
  void RaiseLoadedRecursively();

 private:
  UIElement* content_ = nullptr;
};

}  // namespace orvane::xaml
