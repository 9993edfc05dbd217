// SPDX-License-Identifier: MIT
// What the tool window tests share: the main window started on simulated
// cards, its tool windows shown through the Function menu, and the register
// writes that reached the card.
#pragma once

#include <QAction>
#include <QApplication>
#include <QtTest>

#include <memory>
#include <vector>

#include "dqsim.h"
#include "dq76180bdemo.h"
#include "window_test_support.h"

// The icons live in the window library, a static archive: register them by
// hand (outside any namespace, where the resource functions are).
inline void init_demo_resources() { Q_INIT_RESOURCE(res); }

namespace demotest {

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

inline void trigger(const dq76180bdemo *main_window, const char *action) {
    child<QAction>(main_window, QString::fromLatin1(action))->trigger();
}

// A test class's share of the work: the main window on fresh simulated
// cards and its tool window Form, shown through its Function menu action.
// The test class calls set_up() from initTestCase() and tear_down() from
// cleanup().
template <typename Form>
class ToolWindowFixture {
protected:
    explicit ToolWindowFixture(const char *action) : action_(action) {}

    void set_up() {
        init_demo_resources();
        WarningLog::install();
    }
    void tear_down() { stop_main_window(main_); }

    void start(const dqsim::Setup &setup = dqsim::Setup{}) {
        main_ = start_main_window(setup);
        form_ = tool_window<Form>();
        dqsim::clear_requests();
        WarningLog::clear();
    }

    void show_window() {
        trigger(main_.get(), action_);
        QVERIFY(form_->isVisible());
    }

    template <typename Widget>
    Widget *form_child(const QString &name) const {
        return child<Widget>(form_, name);
    }

    // The warning lines since start(), whichever thread wrote them.
    static QStringList warnings() { return WarningLog::snapshot(); }

    std::unique_ptr<dq76180bdemo> main_;
    Form *form_ = nullptr;

private:
    const char *action_;
};

}  // namespace demotest
