#pragma once

#include <vector>

#include <QUiLoader>

namespace orvane::xaml {

// Reads page markup (Qt Designer .ui) and makes our element types for the classes
// it names: Grid, TextBlock, TextBox, Button, ComboBox, ToggleSwitch, ProgressBar,
// ScrollViewer and CanvasControl; every other class (captions, group boxes) is a
// plain Qt widget.
class MarkupLoader final : public QUiLoader {
 public:
  explicit MarkupLoader(QObject* parent = nullptr) : QUiLoader(parent) {}

  QWidget* createWidget(const QString& className, QWidget* parent = nullptr, const QString& name = QString()) override;

  // Our elements, in the order of the markup.
  const std::vector<QWidget*>& Elements() const { return elements_; }

 private:
  std::vector<QWidget*> elements_;
};

}  // namespace orvane::xaml
