// SPDX-License-Identifier: MIT
#include "program_start.h"

#include <QByteArray>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DQ76180B.h"

namespace dq76180b_start {
namespace {

const char *program_name = "";
QtMessageHandler qt_handler = nullptr;

bool platform_chosen(int argc, char *argv[]) {
    for (int index = 1; index < argc; ++index)
        if (std::strcmp(argv[index], "-platform") == 0 || std::strncmp(argv[index], "-platform=", 10) == 0)
            return true;
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

void suggest_a_display(const char *program) {
    std::fprintf(stderr, "%s: start it from a desktop session, or on a virtual display: xvfb-run -a %s\n", program,
                 program);
}

QByteArray variable_or_unset(const char *name) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QByteArray("(unset)") : value;
}

void report_unusable_display(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type != QtFatalMsg) {
        qt_handler(type, context, text);
        return;
    }
    std::fprintf(stderr, "%s: cannot open its windows: Qt found no display it can use (DISPLAY=%s, WAYLAND_DISPLAY=%s)\n",
                 program_name, variable_or_unset("DISPLAY").constData(), variable_or_unset("WAYLAND_DISPLAY").constData());
    suggest_a_display(program_name);
    std::_Exit(1);  // nothing is started yet that an exit would have to undo
}

}  // namespace

bool display_named(const char *program, int argc, char *argv[]) {
    if (platform_chosen(argc, argv) || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    std::fprintf(stderr, "%s: no display to show its windows on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", program);
    suggest_a_display(program);
    return false;
}

DisplayCheck::DisplayCheck(const char *program) {
    program_name = program;
    qt_handler = qInstallMessageHandler(report_unusable_display);
}

DisplayCheck::~DisplayCheck() {
    // Give the handler back only if ours is still the current one: one that
    // something installed meanwhile (a tool or a plug-in) stays.
    const QtMessageHandler current = qInstallMessageHandler(qt_handler);
    if (current != report_unusable_display) qInstallMessageHandler(current);
}

QString start_failure_text(const char *program, int result, int open_error) {
    QString reason = QString::fromLatin1(DQ76180B_strerror(result));
    if (result == ERR_OPEN_DEVICE) reason += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(open_error));
    // The node is there but this user may not open it: the fix is the group
    // that the udev rule of the library's package gives the node to.
    if (result == ERR_OPEN_DEVICE && (open_error == EACCES || open_error == EPERM))
        return QStringLiteral("The library could not start: %1 (error %2). This user may not use the card: join the "
                              "group dq76180b (sudo adduser $USER dq76180b) and log in again; see \"Access to the "
                              "card\" in the README.")
            .arg(reason)
            .arg(result);
    return QStringLiteral("The library could not start: %1 (error %2). Check that the card's driver is loaded and that "
                          "this user may read and write /dev/DQ76180B (see \"Access to the card\" in the README), or "
                          "run the program on the card simulator: dq76180b-sim %3")
        .arg(reason)
        .arg(result)
        .arg(QString::fromLatin1(program));
}

}  // namespace dq76180b_start
