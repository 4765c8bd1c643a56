// Pelorin: plays "video.mp4" from the working folder and shows the plates
// the engine reads in it.
#include <filesystem>
#include <system_error>

#include <QApplication>

#include "video_window/form_openalpr_video.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // As run does: the working folder's configuration and data first; in a
  // folder without openalpr.conf, empty paths take those installed with the
  // engine.
  pelorin::window::VideoFormSettings settings;
  std::error_code error;
  if (!std::filesystem::exists(settings.config_file, error)) settings.config_file = settings.runtime_dir = "";
  // The window's constructor may show error boxes before the window itself.
  TOpenALPRVideoForm OpenALPRVideoForm(std::move(settings));
  OpenALPRVideoForm.show();
  return application.exec();
}
