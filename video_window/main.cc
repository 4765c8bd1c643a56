// Pelorin: plays "video.mp4" from the working folder and shows the plates
// the engine reads in it.
#include <QApplication>

#include "form_openalpr_video.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // The window's constructor may show error boxes before the window itself.
  TOpenALPRVideoForm OpenALPRVideoForm;
  OpenALPRVideoForm.show();
  return application.exec();
}
