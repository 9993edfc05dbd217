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

// The icons live in the window library, a static archive: register them by
// hand (outside any namespace, where the resource functions are).
inline void init_demo_resources() { Q_INIT_RESOURCE(res); }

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

// A test class's share of the work: the main window on fresh simulated
// cards, its tool window Form, shown through the Function menu action, and
// the warning lines. The test class calls set_up() from initTestCase() and
// tear_down() from cleanup().
template <typename Form>
class ToolWindowFixture {
protected:
    explicit ToolWindowFixture(const char *action) : action_(action) {}

    void set_up() {
        init_demo_resources();
        log_.install();
    }
    void tear_down() { stop_main_window(main_); }

    void start(const dqsim::Setup &setup = dqsim::Setup{}) {
        main_ = start_main_window(setup);
        form_ = tool_window<Form>();
        dqsim::clear_requests();
        log_.clear();
    }

    void show_window() {
        trigger(main_.get(), action_);
        QVERIFY(form_->isVisible());
    }

    template <typename Widget>
    Widget *form_child(const QString &name) const {
        return child<Widget>(form_, name);
    }

    std::unique_ptr<dq76180bdemo> main_;
    Form *form_ = nullptr;
    WarningLog log_;

private:
    const char *action_;
};

}  // namespace demotest
