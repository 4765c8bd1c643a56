// Pelorin: plays "video.mp4" from the working folder (or the video or live
// camera named on its command line) and shows the plates the engine reads
// in it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <QtGlobal>

#include "video_window/form_openalpr_video.h"

namespace pelorin::window {
namespace {

constexpr char kHelp[] = R"(Usage: Pelorin [--help | --version] [Qt options] [VIDEO | URL]

Plays video.mp4 of the working folder in a window, outlines the plates the
engine finds as EU plates and lists the readings it is sure of (confidence
above 90). A VIDEO file named instead is played in its place, every frame
read. A live camera's URL (rtsp://, rtsps://, http://, https://) is shown as
it comes: the frames that arrive while one is being read are dropped, and
the status bar counts them.

When the working folder has an openalpr.conf, that configuration and the
folder's runtime_data are used; otherwise the engine's installed ones.
It needs a display: an X11 or Wayland session (DISPLAY or WAYLAND_DISPLAY),
or a Qt platform named in QT_QPA_PLATFORM (offscreen runs it without one).

      --help     this text
      --version  the version of Pelorin
Qt's own options (-platform, -display, ...) are passed on to Qt.
)";

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Qt ends the process with abort() when no platform plugin starts; until the
// application exists, a fatal message becomes a plain error and exit 1.
QtMessageHandler g_qt_handler = nullptr;

void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (g_qt_handler != nullptr) {
      g_qt_handler(type, context, message);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    return;
  }
  // Qt's first sentence; its advice to reinstall does not fit a missing display.
  const QString why = message.section(QLatin1Char('\n'), 0, 0).section(QStringLiteral(". "), 0, 0);
  std::fprintf(stderr, "Pelorin: cannot open a window (DISPLAY=%s, WAYLAND_DISPLAY=%s, QT_QPA_PLATFORM=%s): %s\n",
               Set("DISPLAY") ? std::getenv("DISPLAY") : "", Set("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "",
               Set("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "", qPrintable(why));
  std::fflush(stderr);
  std::_Exit(1);
}

int Main(int argc, char** argv) {
  bool platform_given = Set("QT_QPA_PLATFORM");
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return std::fputs(kHelp, stdout) == EOF ? 1 : 0;
    if (argument == "--version") return std::printf("Pelorin (Pelorin) %s\n", PELORIN_VERSION) < 0 ? 1 : 0;
    if (argument == "-platform" || argument == "-display") platform_given = true;
  }
  if (!platform_given && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
    std::fputs(
        "Pelorin: no display: DISPLAY and WAYLAND_DISPLAY are not set. Run it in a desktop session, or set "
        "QT_QPA_PLATFORM=offscreen to run it without one.\n",
        stderr);
    return 1;
  }
  g_qt_handler = qInstallMessageHandler(StartupMessage);
  QApplication application(argc, argv);
  qInstallMessageHandler(g_qt_handler);
  // What is left once Qt has taken its own options.
  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();
  if (arguments.size() > 1 || (!arguments.isEmpty() && arguments.front().startsWith(QLatin1Char('-')))) {
    std::fprintf(stderr, "Pelorin: %s: expected one video or camera URL at most (see --help)\n",
                 qPrintable(arguments.join(QLatin1Char(' '))));
    return 2;
  }
  // As run does: the working folder's configuration and data first; in a
  // folder without openalpr.conf, empty paths take those installed with the
  // engine.
  pelorin::window::VideoFormSettings settings;
  std::error_code error;
  if (!std::filesystem::exists(settings.config_file, error)) settings.config_file = settings.runtime_dir = "";
  if (!arguments.isEmpty()) settings.video_file = arguments.front().toStdString();
  // The window's constructor may show error boxes before the window itself.
  TOpenALPRVideoForm OpenALPRVideoForm(std::move(settings));
  OpenALPRVideoForm.show();
  return application.exec();
}

}  // namespace
}  // namespace pelorin::window

int main(int argc, char** argv) { return pelorin::window::Main(argc, argv); }
