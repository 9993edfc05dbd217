// What the tool window tests share: the main window started on simulated
// cards, its tool windows, the diagnostic lines and the card's register log.
#pragma once

#include <QApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtTest>

#include <memory>
#include <vector>

#include "dq76180b_sim.h"
#include "dq76180bdemo.h"

namespace demotest {

// Captures the program's warning lines. Interrupt callbacks write theirs on
// the library's service thread, hence the lock.
class WarningLog {
public:
    void install() {
        instance_ = this;
        default_handler_ = qInstallMessageHandler(&WarningLog::capture);
    }
    void clear() {
        QMutexLocker hold(&mutex_);
        lines_.clear();
    }
    QStringList lines() const {
        QMutexLocker hold(&mutex_);
        return lines_;
    }

private:
    static void capture(QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (type == QtWarningMsg) {
            QMutexLocker hold(&instance_->mutex_);
            instance_->lines_.append(text);
        }
        instance_->default_handler_(type, context, text);
    }

    static inline WarningLog *instance_ = nullptr;
    QtMessageHandler default_handler_ = nullptr;
    mutable QMutex mutex_;
    QStringList lines_;
};

inline std::vector<dqsim::RegisterAccess> register_writes() {
    std::vector<dqsim::RegisterAccess> writes;
    for (const dqsim::RegisterAccess &access : dqsim::register_accesses())
        if (access.write) writes.push_back(access);
    return writes;
}

inline dqsim::RegisterAccess byte_write(uint16_t offset, uint16_t value) {
    return dqsim::RegisterAccess{true, dqsim::Window::Base, 1, offset, value, 0};
}

template <typename Widget>
Widget *child(const QWidget *window, const QString &name) {
    Widget *found = window->findChild<Widget *>(name);
    if (found == nullptr) qFatal("%s has no %s", qPrintable(window->objectName()), qPrintable(name));
    return found;
}

// The main window on freshly powered-up simulated cards, shown.
inline std::unique_ptr<dq76180bdemo> start_main_window(const dqsim::Setup &setup = dqsim::Setup{}) {
    dqsim::reset(setup);
    std::unique_ptr<dq76180bdemo> window(new dq76180bdemo);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) qFatal("the main window was not shown");
    return window;
}

// Closing the main window closes the library, so that the next test
// function can start it again in the same process.
inline void stop_main_window(std::unique_ptr<dq76180bdemo> &window) {
    if (window && window->isVisible()) window->close();
    window.reset();
}

// The tool window of the given class, created by the main window and hidden
// until its Function menu action shows it.
template <typename Form>
Form *tool_window() {
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *form = qobject_cast<Form *>(widget)) return form;
    qFatal("the main window made no %s", Form::staticMetaObject.className());
    return nullptr;
}

// Shows a tool window through the main window's menu action.
inline void trigger(const dq76180bdemo *main_window, const char *action) {
    child<QAction>(main_window, QString::fromLatin1(action))->trigger();
}

}  // namespace demotest
