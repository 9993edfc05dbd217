// SPDX-License-Identifier: MIT
// Drives a Qt Widgets program from outside, for measurements: preloaded into
// it, this reads lines "OBJECT METHOD" from the FIFO that WIDGET_DRIVER_FIFO
// names and invokes that slot of the object with that name (a button's
// click, an action's trigger, a window's show), on the GUI thread. It costs
// nothing while no line comes: the FIFO is watched, not polled, and no
// signal handler is installed (which would change the simulator's lock).
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

QObject *find_object(const QString &name) {
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == name) return window;
        if (QObject *found = window->findChild<QObject *>(name)) return found;
    }
    return nullptr;
}

void run_line(const QByteArray &line) {
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() != 2) return;
    QObject *object = find_object(QString::fromUtf8(words[0]));
    const bool done = object != nullptr && QMetaObject::invokeMethod(object, words[1].constData());
    std::fprintf(stderr, "widget driver: %s %s\n", line.simplified().constData(), done ? "done" : "FAILED");
}

// Takes the FIFO's lines as they come. The socket event, rather than the
// activated signal, reads the same in Qt 5.15 and Qt 6.
class FifoReader : public QSocketNotifier {
public:
    explicit FifoReader(int fd) : QSocketNotifier(fd, QSocketNotifier::Read, qApp), fd_(fd) {}

protected:
    bool event(QEvent *event) override {
        if (event->type() != QEvent::SockAct) return QSocketNotifier::event(event);
        char buffer[512];
        ssize_t got;
        while ((got = read(fd_, buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<int>(got));
        for (int end; (end = pending_.indexOf('\n')) >= 0; pending_.remove(0, end + 1)) run_line(pending_.left(end));
        return true;
    }

private:
    int fd_;
    QByteArray pending_;
};

void start_driver() {
    const char *path = std::getenv("WIDGET_DRIVER_FIFO");
    if (path == nullptr) return;
    // Open for writing too, so that the FIFO never reads as ended.
    const int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror("widget driver: FIFO");
        return;
    }
    new FifoReader(fd);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driver)
