/*
 * Puts our own controls in place of the class names they stand for while QUiLoader builds a widget
 * tree, and leaves the other names to the base class.
 */
#include "xaml/MarkupLoader.h"

#include "xaml/CanvasControl.h"
#include "xaml/Controls.h"

namespace orvane::xaml {

QWidget* MarkupLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
  QWidget* w = nullptr;
  if (className == QLatin1String("Grid"))
    w = new Grid(parent);
  else if (className == QLatin1String("TextBlock"))
    w = new TextBlock(parent);
  else if (className == QLatin1String("TextBox"))
    w = new TextBox(parent);
  else if (className == QLatin1String("Button"))
    w = new Button(parent);
  else if (className == QLatin1String("ComboBox"))
    w = new ComboBox(parent);
  else if (className == QLatin1String("ToggleSwitch"))
    w = new ToggleSwitch(parent);
  else if (className == QLatin1String("ProgressBar"))
    w = new ProgressBar(parent);
  else if (className == QLatin1String("ScrollViewer"))
    w = new ScrollViewer(parent);
  else if (className == QLatin1String("CanvasControl"))
    w = new CanvasControl(parent);
  else
    return QUiLoader::createWidget(className, parent, name);
  // The base loader is bypassed for these types, so the name must be set here for lookups by
  // object name to work.
  w->setObjectName(name);
  // Not cleared between loads: a second load appends to the first one's list.
  elements_.push_back(w);
  return w;
}

}  // namespace orvane::xaml
