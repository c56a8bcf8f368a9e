// Source and folder selection, progress display and the export driver of the main
// page (stage in progress).
#include "app/MainPage.h"

namespace orvane::app {

void MainPage::SourcePickerButton_Click(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e) {
  (void)sender;
  (void)e;
}
void MainPage::OutputPickerButton_Click(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e) {
  (void)sender;
  (void)e;
}
QCoro::Task<> MainPage::SelectImageSource() { co_return; }
QCoro::Task<> MainPage::GetOutputFolder() { co_return; }
void MainPage::UpdateUI(engine::Renderer& sender, const engine::UpdateStatusEventArgs& e) {
  (void)sender;
  (void)e;
}
void MainPage::UpdateProgress(const engine::UpdateStatusEventArgs& e) { (void)e; }
void MainPage::SubmitButton_Click(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e) {
  (void)sender;
  (void)e;
}
void MainPage::CancelButton_Click(xaml::DependencyObject& sender, xaml::RoutedEventArgs& e) {
  (void)sender;
  (void)e;
}
bool MainPage::ValidateForm() { return false; }
QCoro::Task<> MainPage::GenerateFiles() { co_return; }

}  // namespace orvane::app
