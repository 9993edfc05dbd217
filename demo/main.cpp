// dq76180bdemo: exercises lib76180B on one selected card.
#include <QApplication>
#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo_program.h"

namespace {

bool platform_chosen(int argc, char *argv[]) {
    for (int index = 1; index < argc; ++index)
        if (std::strcmp(argv[index], "-platform") == 0 || std::strncmp(argv[index], "-platform=", 10) == 0)
            return true;
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

bool display_named() { return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }

void suggest_a_display() {
    std::fputs("dq76180bdemo: start it from a desktop session, or on a virtual display: xvfb-run -a dq76180bdemo\n",
               stderr);
}

// Qt ends a program whose display it cannot open with a fatal message that
// advises reinstalling it: say what is wrong instead, and exit with status 1.
QtMessageHandler qt_handler = nullptr;
void report_unusable_display(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type != QtFatalMsg) {
        qt_handler(type, context, text);
        return;
    }
    const QByteArray display = qgetenv("DISPLAY"), wayland = qgetenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "dq76180bdemo: cannot open its windows: Qt found no display it can use (DISPLAY=%s, WAYLAND_DISPLAY=%s)\n",
                 display.isEmpty() ? "(unset)" : display.constData(), wayland.isEmpty() ? "(unset)" : wayland.constData());
    suggest_a_display();
    std::_Exit(1);
}

}  // namespace

int main(int argc, char *argv[]) {
    if (!platform_chosen(argc, argv) && !display_named()) {
        std::fputs("dq76180bdemo: no display to show its windows on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
                   stderr);
        suggest_a_display();
        return 1;
    }
    // The icons live in the window library, a static archive: register them
    // by hand, or the linker would leave them out.
    Q_INIT_RESOURCE(res);
    int result = 0;
    {
        qt_handler = qInstallMessageHandler(report_unusable_display);
        QApplication application(argc, argv);
        qInstallMessageHandler(qt_handler);
        result = run_main_window();
    }
    Q_CLEANUP_RESOURCE(res);
    return result;
}
