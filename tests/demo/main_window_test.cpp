// SPDX-License-Identifier: MIT
// The main window on the simulated card: start-up, card selector, closing,
// icons and the A/D panel.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QResource>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "DQ76180B.h"
#include "dq76180b/driver.hpp"
#include "dqsim.h"
#include "demo_program.h"
#include "dq76180bdemo.h"
#include "program_globals.h"
#include "program_start.h"
#include "window_test_support.h"

using demotest::close_calls;
using demotest::requests_of;
using demotest::setup_with_cards;
using demotest::setup_without_node;

namespace {

// Screen pixmaps and images loaded from the resources may come in different pixel formats;
// bringing both to one format lets an image comparison judge the pixels alone.
QImage argb(const QImage &image) { return image.convertToFormat(QImage::Format_ARGB32); }

// Renders at 32 by 32, the size the icon files themselves have, so that the result can be compared
// pixel by pixel with the loaded file.
QImage icon_image(const QIcon &icon) { return argb(icon.pixmap(32, 32).toImage()); }

// Copy of what a message box showed, taken before the box is answered, because the box itself may
// be gone when the test looks. The parent pointer serves only for comparison with the window.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QWidget *parent;
};

// Used as a test data column, which is why it is declared as a metatype below.
enum class CloseBy { ExitButton, ExitAction, WindowClose };

}  // namespace

// QTest keeps each data cell by its metatype, so addColumn and QFETCH need this declaration for
// own types. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(dqsim::Setup)
Q_DECLARE_METATYPE(CloseBy)

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first test. The explicit resource registration matters when the icons
    // are linked in from a static library, where they would otherwise not be registered by
    // themselves.
    void initTestCase() {
        Q_INIT_RESOURCE(res);
        // Installed before any window is built, since several tests check the messages that the
        // constructor logs.
        demotest::WarningLog::install();
        // The start-up failure box is modal: answer it as a user would.
        connect(&box_watcher_, &QTimer::timeout, this, &MainWindowTest::answer_message_boxes);
        // A modal box runs an event loop of its own, in which this timer keeps firing every 10 ms.
        // Without it a blocking box would hold up the test until somebody clicked.
        box_watcher_.start(10);
    }

    // Runs before each test function and each data row, so counts of close calls, warnings and
    // boxes always start from nothing and may be compared with exact numbers.
    void init() {
        demotest::reset_close_calls();
        warnings().clear();
        boxes_.clear();
    }

    // Also runs after a failed check, which leaves the test function early with the window still
    // open. The visibility check keeps a window that the test already closed from being closed a
    // second time.
    void cleanup() {
        if (window_ && window_->isVisible()) window_->close();
        window_.reset();
    }

    void failed_start_reports_the_error_and_closes_the_window_data() {
        QTest::addColumn<dqsim::Setup>("setup");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");  // on standard error
        // The expected reason is built with strerror, as its wording depends on the platform and
        // the locale.
        QTest::newRow("no device node") << setup_without_node() << -103
                                        << "cannot open /dev/DQ76180B: " + QString::fromLocal8Bit(std::strerror(ENOENT));
        QTest::newRow("no card") << setup_with_cards({}) << -101 << QStringLiteral("the driver reports no card");
    }
    // Follows a failed start through its stages: one warning box, one line on the log, a short
    // time in which the window stays visible, then closing by itself.
    void failed_start_reports_the_error_and_closes_the_window() {
        QFETCH(dqsim::Setup, setup);
        QFETCH(int, error);
        QFETCH(QString, reason);
        start(setup);

        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].text, QStringLiteral("Initial fail!\nError #%1").arg(error));
        QCOMPARE(boxes_[0].title, QStringLiteral("DQ76180B"));
        QCOMPARE(boxes_[0].icon, QMessageBox::Warning);
        QCOMPARE(boxes_[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(boxes_[0].parent, static_cast<QWidget *>(window_.get()));
        QCOMPARE(combo("CardID_comboBox")->count(), 0);
        QCOMPARE(int(CardID), 0);
        // Searches the messages copied right after construction, so the failure has to be logged
        // by the constructor and not at some later event.
        const QStringList told = construction_warnings_.filter("could not start");
        QCOMPARE(told.size(), 1);
        // For the row without a card the line has to begin "The library could not start: the
        // driver reports no card (error -101). "; the advice checked next may follow in any order.
        QVERIFY2(told[0].startsWith(QStringLiteral("The library could not start: %1 (error %2). ").arg(reason).arg(error)),
                 qPrintable(told[0]));
        for (const char *advice : {"driver", "/dev/DQ76180B", "Access to the card", "simulator"})
            QVERIFY2(told[0].contains(advice), advice);

        // These checks must come before the wait below: the window is still open, nothing has been
        // closed, and the one running timer is the 300 ms timer that will close it. The 3000 ms
        // are only the upper limit of the wait.
        QVERIFY(window_->isVisible());
        QCOMPARE(close_calls(), 0);
        QCOMPARE(demotest::timer_periods(window_.get()), QList<int>{300});
        QTRY_VERIFY_WITH_TIMEOUT(!window_->isVisible(), 3000);
        QCOMPARE(close_calls(), 1);
        QCOMPARE(demotest::timer_periods(window_.get()), QList<int>{});  // the close timer is gone
    }

    // A node this user may not open gets the fix (the group), not the
    // simulator; the simulator cannot refuse an open that way, so the text
    // is checked on its own.
    void start_failure_advice_fits_the_open_error_data() {
        QTest::addColumn<int>("open_error");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<QStringList>("not_told");
        const QStringList access{"join the group dq76180b", "log in again", "Access to the card"};
        QTest::newRow("permission denied") << EACCES << access << QStringList{"simulator"};
        QTest::newRow("operation not permitted") << EPERM << access << QStringList{"simulator"};
        QTest::newRow("no node") << ENOENT << QStringList{"driver", "Access to the card", "dq76180b-sim dq76180bdemo"}
                                 << QStringList{"join the group"};
    }
    void start_failure_advice_fits_the_open_error() {
        QFETCH(int, open_error);
        QFETCH(QStringList, told);
        QFETCH(QStringList, not_told);
        // Calls the text function directly, with no window and no simulator. Expecting -103 in the
        // result also ties ERR_OPEN_DEVICE to that number.
        const QString text = dq76180b_start::start_failure_text("dq76180bdemo", ERR_OPEN_DEVICE, open_error);
        QVERIFY2(text.startsWith(QStringLiteral("The library could not start: cannot open /dev/DQ76180B: %1 (error -103). ")
                                     .arg(QString::fromLocal8Bit(std::strerror(open_error)))),
                 qPrintable(text));
        for (const QString &advice : told) QVERIFY2(text.contains(advice), qPrintable(advice + " in: " + text));
        // The second list matters as much as the first: a user without permission must not be sent
        // to the simulator, and a user without a node must not be told to join the group.
        for (const QString &advice : not_told) QVERIFY2(!text.contains(advice), qPrintable(advice + " in: " + text));
    }

    void the_program_exits_with_status_1_after_a_failed_start_data() {
        QTest::addColumn<dqsim::Setup>("setup");
        QTest::addColumn<int>("status");
        QTest::newRow("no device node") << setup_without_node() << 1;
        QTest::newRow("no card") << setup_with_cards({}) << 1;
        QTest::newRow("a card, closed by its user") << dqsim::Setup{} << 0;
    }
    void the_program_exits_with_status_1_after_a_failed_start() {
        QFETCH(dqsim::Setup, setup);
        QFETCH(int, status);
        // Only the simulator is reset here, because run_main_window brings up its own window.
        // window_ stays empty, so cleanup has nothing to close.
        dqsim::reset(setup);
        // A failed start closes the window by itself; a good one waits for its user.
        QTimer user;
        // Runs inside the event loop of run_main_window and finds the window by its type. Once the
        // window is hidden, further ticks do nothing, so the count of close calls stays at one.
        connect(&user, &QTimer::timeout, [] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (qobject_cast<dq76180bdemo *>(widget) != nullptr && widget->isVisible()) widget->close();
        });
        // Left off in the failure rows: closing the window from here would hide it if a failed
        // start no longer closed it by itself.
        if (status == 0) user.start(50);
        QCOMPARE(run_main_window(), status);
        QCOMPARE(close_calls(), 1);
    }

    // The cards are given in enumeration order but expected in ascending order: 9, 2, 5 becomes
    // the list 2, 5, 9 with card 2 selected.
    void cards_are_listed_and_the_first_is_selected_data() {
        QTest::addColumn<QList<int>>("numbers");  // by enumeration index
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<int>("selected");
        QTest::newRow("one card numbered 3") << QList<int>{3} << QStringList{"3"} << 3;
        QTest::newRow("several cards") << QList<int>{9, 2, 5} << QStringList{"2", "5", "9"} << 2;
        QTest::newRow("cards 15 and 0") << QList<int>{15, 0} << QStringList{"0", "15"} << 0;
    }
    void cards_are_listed_and_the_first_is_selected() {
        QFETCH(QList<int>, numbers);
        QFETCH(QStringList, listed);
        QFETCH(int, selected);
        start(setup_with_cards(numbers));

        QCOMPARE(boxes_.size(), 0);
        QStringList items;
        for (int index = 0; index < combo("CardID_comboBox")->count(); ++index)
            items << combo("CardID_comboBox")->itemText(index);
        QCOMPARE(items, listed);
        QCOMPARE(combo("CardID_comboBox")->currentText(), QString::number(selected));
        QCOMPARE(int(CardID), selected);
        // Also shows that every slot found its signal: a slot named after no
        // signal would have been reported here.
        QCOMPARE(construction_warnings_, QStringList{QStringLiteral("card id = %1").arg(selected)});

        // Selecting the last entry must change the global CardID and log the new number. With a
        // single card that entry is already selected, so no change is signalled and the line found
        // is the one from construction.
        combo("CardID_comboBox")->setCurrentIndex(listed.size() - 1);
        QCOMPARE(int(CardID), listed.last().toInt());
        QCOMPARE(warnings().filter("card id").last(), QStringLiteral("card id = %1").arg(listed.last()));
    }

    // Ranges already set on the card must show up in the selectors of a window opened later. The
    // test therefore writes them through the library first and then lets the window read them.
    void selectors_start_at_the_card_ranges() {
        const std::array<unsigned char, 8> codes = {0, 1, 2, 3, 255, 3, 2, 1};
        dqsim::reset();
        QCOMPARE(DQ76180B_initial(), 0);
        for (unsigned char channel = 0; channel < 8; ++channel)
            QCOMPARE(DQ76180B_AD_config_set(0, channel, codes[channel]), 0);
        // The library is closed again so that the window starts it on its own, as in normal use.
        DQ76180B_close();

        // Using start() here would reset the simulator and lose the ranges just written.
        start_on_the_same_cards();
        // Codes 0 to 3 equal their list index, while code 255 is the fifth entry, index 4. Channel
        // 4 was set to 255 and so expects 4.
        const std::array<int, 8> indexes = {0, 1, 2, 3, 4, 3, 2, 1};
        for (int channel = 0; channel < 8; ++channel) {
            QCOMPARE(config(channel)->currentIndex(), indexes[channel]);
            QCOMPARE(config(channel)->count(), 5);
            QCOMPARE(value(channel)->text(), QStringLiteral("0.00 V"));
        }
        QCOMPARE(config(0)->itemText(4), QStringLiteral("255:stop"));
    }

    void every_way_of_closing_closes_the_library_once_data() {
        QTest::addColumn<CloseBy>("how");
        QTest::newRow("Exit button") << CloseBy::ExitButton;
        QTest::newRow("Exit action") << CloseBy::ExitAction;
        QTest::newRow("window close") << CloseBy::WindowClose;
    }
    // Whatever the way of closing, the window must be hidden, the library closed exactly once and
    // no descriptor left open.
    void every_way_of_closing_closes_the_library_once() {
        QFETCH(CloseBy, how);
        start(dqsim::Setup{});
        switch (how) {
        case CloseBy::ExitButton: QTest::mouseClick(button("Exit_pushButton"), Qt::LeftButton); break;
        case CloseBy::ExitAction: action("actionExit")->trigger(); break;
        case CloseBy::WindowClose: {
            // What the title bar's close button sends.
            QCloseEvent event;
            // Sent to the native window's QWindow instead of calling close() on the widget, so the
            // event takes the same path through Qt as a real one. The handle exists because
            // start() has shown the window.
            QCoreApplication::sendEvent(window_->windowHandle(), &event);
            break;
        }
        }
        QVERIFY(!window_->isVisible());
        QCOMPARE(close_calls(), 1);
        QCOMPARE(dqsim::open_descriptors(), 0);
        // Destroyed here and not in cleanup, so that the destructor's log line and any further
        // close call can still be checked.
        window_.reset();
        QCOMPARE(warnings().filter("delete!"), QStringList{"delete!"});
        QCOMPARE(close_calls(), 1);  // destroying the window closes nothing more
    }

    void menus_hold_their_actions() {
        start(dqsim::Setup{});
        QStringList menus;
        for (QAction *entry : window_->menuBar()->actions()) menus << entry->text();
        QCOMPARE(menus, (QStringList{"Exit", "Function"}));
        QCOMPARE(window_->findChild<QMenu *>("menuExit")->actions(), QList<QAction *>{action("actionExit")});
        QCOMPARE(window_->findChild<QMenu *>("menuFunction")->actions(),
                 (QList<QAction *>{action("actionIO"), action("actionTC"), action("actionInterrupt")}));
        // The tool windows exist from the start: their actions open no new window.
        const int windows = QApplication::topLevelWidgets().size();
        // topLevelWidgets() counts hidden windows too, so the count stays the same when an action
        // merely shows a window that already exists.
        for (const char *name : {"actionIO", "actionTC", "actionInterrupt"}) action(name)->trigger();
        QCOMPARE(QApplication::topLevelWidgets().size(), windows);
        QVERIFY(window_->isVisible());
    }

    // Each row probes one pixel of an icon. An alpha of 0 in the expected colour stands for a
    // transparent spot.
    void icons_are_compressed_resources_that_load_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<QRgb>("colour");
        const QString exit = ":/icon/image/exit.ico", run = ":/icon/image/Run.ico", stop = ":/icon/image/Stop.ico";
        QTest::newRow("door leaf") << exit << QPoint(8, 10) << qRgb(128, 128, 0);
        QTest::newRow("door knob") << exit << QPoint(6, 16) << qRgb(255, 255, 0);
        QTest::newRow("door frame, grey") << exit << QPoint(28, 10) << qRgb(128, 128, 128);
        QTest::newRow("door frame, white") << exit << QPoint(27, 10) << qRgb(255, 255, 255);
        QTest::newRow("door background") << exit << QPoint(0, 0) << qRgba(0, 0, 0, 0);
        QTest::newRow("triangle") << run << QPoint(10, 15) << qRgb(0, 128, 0);
        QTest::newRow("triangle's point") << run << QPoint(30, 15) << qRgb(0, 128, 0);
        QTest::newRow("beside the triangle") << run << QPoint(20, 5) << qRgba(0, 0, 0, 0);
        QTest::newRow("left bar") << stop << QPoint(10, 15) << qRgb(0, 128, 0);
        QTest::newRow("between the bars") << stop << QPoint(16, 15) << qRgba(0, 0, 0, 0);
        QTest::newRow("right bar") << stop << QPoint(20, 15) << qRgb(0, 128, 0);
    }
    void icons_are_compressed_resources_that_load() {
        QFETCH(QString, path);
        QFETCH(QPoint, pixel);
        QFETCH(QRgb, colour);
        const QResource resource(path);
        QVERIFY(resource.isValid());
        QCOMPARE(resource.uncompressedSize(), qint64(766));
        QVERIFY(resource.compressionAlgorithm() != QResource::NoCompression);
        // Checked before loading, because without the plugin the image would be empty and the size
        // check would fail without telling the cause.
        QVERIFY2(QImageReader::supportedImageFormats().contains("ico"), "Qt's ICO image plugin is missing");
        const QImage image = argb(QImage(path));
        QCOMPARE(image.size(), QSize(32, 32));
        // For a transparent pixel only the alpha counts; its colour channels cannot be seen and
        // may hold anything.
        if (qAlpha(colour) == 0)
            QCOMPARE(qAlpha(image.pixel(pixel)), 0);
        else
            QCOMPARE(QColor(image.pixel(pixel)), QColor(colour));
    }

    void buttons_show_their_icons_and_the_sampling_state() {
        start(dqsim::Setup{});
        QCOMPARE(icon_image(button("Exit_pushButton")->icon()), argb(QImage(":/icon/image/exit.ico")));
        QCOMPARE(button("Exit_pushButton")->iconSize(), QSize(40, 40));
        QPushButton *start_stop = button("StartStop_pushButton");
        QVERIFY(start_stop->isCheckable());
        QCOMPARE(start_stop->text(), QString());
        QCOMPARE(start_stop->iconSize(), QSize(40, 40));

        struct Look {
            bool checked;
            const char *icon;
            QColor colour;
        };
        // The states expected at the start, after one click and after two. The third repeats the
        // first, which shows that stopping restores icon, colour and range selectors.
        const Look looks[] = {{false, ":/icon/image/Run.ico", QColor(150, 194, 255)},
                              {true, ":/icon/image/Stop.ico", QColor(255, 210, 245)},
                              {false, ":/icon/image/Run.ico", QColor(150, 194, 255)}};
        bool first = true;
        for (const Look &look : looks) {
            // The first look is the state after construction, so the button is clicked only before
            // the second and the third.
            if (!first) QTest::mouseClick(start_stop, Qt::LeftButton);
            first = false;
            QCOMPARE(start_stop->isChecked(), look.checked);
            QCOMPARE(icon_image(start_stop->icon()), argb(QImage(look.icon)));
            QCOMPARE(start_stop->palette().color(QPalette::Button), look.colour);
            // The ranges are locked while sampling runs and can be changed again after it stops.
            for (int channel = 0; channel < 8; ++channel) QCOMPARE(config(channel)->isEnabled(), !look.checked);
        }
    }

    void starting_writes_the_ranges_and_samples_in_the_chosen_mode() {
        start(dqsim::Setup{});
        // The window has the library open, so the test can set channels 8 to 23 directly. Their
        // code 2 must still be there after the start, which shows that the window writes only its
        // own eight channels.
        for (unsigned char channel = 8; channel < 24; ++channel) QCOMPARE(DQ76180B_AD_config_set(0, channel, 2), 0);
        // Selector index and card code differ only for the stop entry: index 4 has to arrive as
        // 255.
        const std::array<int, 8> indexes = {4, 0, 1, 2, 3, 4, 1, 0};
        const std::array<unsigned char, 8> codes = {255, 0, 1, 2, 3, 255, 1, 0};
        for (int channel = 0; channel < 8; ++channel) config(channel)->setCurrentIndex(indexes[channel]);
        combo("AdMode_comboBox")->setCurrentIndex(7);
        // Forgets the requests made so far, so that the eight word writes counted below belong to
        // the click on the start button.
        dqsim::clear_requests();

        QTest::mouseClick(button("StartStop_pushButton"), Qt::LeftButton);
        QCOMPARE(dqsim::sampling_mode(0), 7);
        QCOMPARE(requests_of(dq76180b::cmd::kWordWrite).size(), size_t(8));
        QCOMPARE(Status, 0);
        for (unsigned char channel = 0; channel < 24; ++channel) {
            unsigned char code = 0;
            QCOMPARE(DQ76180B_AD_config_read(0, channel, &code), 0);
            QCOMPARE(int(code), channel < 8 ? int(codes[channel]) : 2);
        }
        // Reading starts with the 100 ms timer and not with the click, so the test has to wait for
        // the first request.
        QTRY_VERIFY(!requests_of(dq76180b::cmd::kSamplingResults).empty());
        QCOMPARE(demotest::timer_periods(window_.get()), QList<int>{100});

        QTest::mouseClick(button("StartStop_pushButton"), Qt::LeftButton);
        // The simulator reports -1 for a card that is not sampling.
        QCOMPARE(dqsim::sampling_mode(0), -1);
        QCOMPARE(demotest::timer_periods(window_.get()), QList<int>{});  // the sampling timer is gone
    }

    void each_tick_shows_the_channels_in_volts_by_their_ranges() {
        struct Case {
            int range_index;
            uint32_t raw;
            const char *shown;
        };
        // Index 1 takes the raw value as signed over 10 V: 0x8000 is -32768, times 10 / 65536
        // gives -5.00. Index 0 is unsigned over 5 V: 0x8000 is 32768 and gives 2.50. Index 3 is
        // signed over 20 V: 0x0ccd is 3277, about 1.00006, shown as 1.00. The stopped channel
        // shows 0.00 whatever its raw value.
        const Case cases[8] = {
            {1, 0x8000, "-5.00 V"}, {1, 0x7fff, "5.00 V"}, {0, 0xffff, "5.00 V"}, {0, 0x8000, "2.50 V"},
            {4, 0x7fff, "0.00 V"},  {2, 0x4000, "2.50 V"}, {3, 0xc000, "-5.00 V"}, {3, 0x0ccd, "1.00 V"},
        };
        start(dqsim::Setup{});
        std::array<uint32_t, 24> results{};
        results.fill(0x1234);  // channels 8..23 are not shown
        for (int channel = 0; channel < 8; ++channel) {
            config(channel)->setCurrentIndex(cases[channel].range_index);
            results[channel] = cases[channel].raw;
        }
        // Set before the start, so that the first tick already reads these values.
        dqsim::force_sampling_results(0, results);
        combo("AdMode_comboBox")->setCurrentIndex(0);  // mode 0 reports single conversions

        QTest::mouseClick(button("StartStop_pushButton"), Qt::LeftButton);
        // The fields change only when a timer tick has read the card, hence the retrying
        // comparison.
        for (int channel = 0; channel < 8; ++channel)
            QTRY_COMPARE(value(channel)->text(), QString::fromLatin1(cases[channel].shown));
    }

    // Checks the conversion without rounding to two decimals, which would hide an error of one raw
    // step. For index 3, 0xffff is -1 and must give -20 / 65536 V.
    void raw_values_convert_exactly_by_range() {
        struct Case {
            int range_index;
            unsigned short raw;
            double volts;
        };
        const Case cases[] = {
            {0, 0xffff, 65535 * 5.0 / 65536}, {0, 0x8000, 2.5},  {1, 0x8000, -5.0}, {1, 0x7fff, 32767 * 10.0 / 65536},
            {2, 0x0001, 10.0 / 65536},        {3, 0xffff, -20.0 / 65536},           {4, 0x7fff, 0.0},
            {-1, 0x7fff, 7.25},  // no range chosen: the voltage is left as it was
        };
        start(dqsim::Setup{});
        for (const Case &c : cases) {
            // The conversion takes the range from the channel's selector, so choosing an entry is
            // enough; index -1 clears the selection.
            config(3)->setCurrentIndex(c.range_index);
            // A start value that no range yields here, which tells "set to 0.0" for the stopped
            // channel from "not touched" for no range.
            double volts = 7.25;
            window_->change_data_to_voltage(3, c.raw, &volts);
            QCOMPARE(volts, c.volts);
        }
    }

    void changing_the_mode_stops_sampling() {
        start(dqsim::Setup{});
        // Start-up has already sent requests; clearing them makes an empty list mean that the mode
        // change sent none.
        dqsim::clear_requests();
        combo("AdMode_comboBox")->setCurrentIndex(4);  // idle: nothing happens
        QVERIFY(dqsim::requests().empty());
        QVERIFY(!button("StartStop_pushButton")->isChecked());

        QTest::mouseClick(button("StartStop_pushButton"), Qt::LeftButton);
        QCOMPARE(dqsim::sampling_mode(0), 4);
        // A mode change while sampling must do all that a click on stop does: release the button,
        // stop the card, unlock the ranges and end the timer.
        combo("AdMode_comboBox")->setCurrentIndex(2);
        QVERIFY(!button("StartStop_pushButton")->isChecked());
        QCOMPARE(dqsim::sampling_mode(0), -1);
        QVERIFY(config(0)->isEnabled());
        QCOMPARE(demotest::timer_periods(window_.get()), QList<int>{});

        QTest::mouseClick(button("StartStop_pushButton"), Qt::LeftButton);
        QCOMPARE(dqsim::sampling_mode(0), 2);  // the new mode at the next start
    }

    void changing_the_card_while_sampling_moves_reads_and_stop_to_it() {
        start(setup_with_cards({1, 4}));
        QCOMPARE(int(CardID), 1);
        QTest::mouseClick(button("StartStop_pushButton"), Qt::LeftButton);
        QCOMPARE(dqsim::sampling_mode(1), 0);

        // The list holds cards 1 and 4, so index 1 is card 4.
        combo("CardID_comboBox")->setCurrentIndex(1);
        QCOMPARE(int(CardID), 4);
        QVERIFY(button("StartStop_pushButton")->isChecked());  // sampling goes on
        // Cleared after the switch, so that every read examined below was made with the new card
        // selected.
        dqsim::clear_requests();
        QTRY_VERIFY(!requests_of(dq76180b::cmd::kSamplingResults).empty());
        for (const dqsim::Request &read : requests_of(dq76180b::cmd::kSamplingResults))
            QCOMPARE(read.in.card_number, 4u);

        QTest::mouseClick(button("StartStop_pushButton"), Qt::LeftButton);
        // Since the list was cleared, the only sampling request in it must be the stop, addressed
        // to card 4.
        const std::vector<dqsim::Request> stops = requests_of(dq76180b::cmd::kSampling);
        QCOMPARE(stops.size(), size_t(1));
        QCOMPARE(stops[0].in.card_number, 4u);
        QCOMPARE(stops[0].in.ad_mode, dq76180b::kSamplingStop);
        QCOMPARE(dqsim::sampling_mode(1), 0);  // the stop went to the card now selected
    }

    void values_move_while_sampling_and_the_window_is_saved_as_a_picture() {
        start(dqsim::Setup{});
        QTest::mouseClick(button("StartStop_pushButton"), Qt::LeftButton);  // mode 0, the card's demo signals
        dqsim::advance(1'300'000'000);
        // The field read 0.00 V before sampling, so any other text proves that a tick has shown
        // new data.
        QTRY_VERIFY(value(0)->text() != QStringLiteral("0.00 V"));
        // One more tick, so that every field shows the same moment.
        const uint64_t reads = dqsim::request_count(dq76180b::cmd::kSamplingResults);
        QTRY_VERIFY(dqsim::request_count(dq76180b::cmd::kSamplingResults) > reads);
        const QString before = value(0)->text();

        const QImage picture = window_->grab().toImage();
        // On a scaled display the grabbed image has more pixels than the window has units;
        // dividing by the ratio makes the sizes comparable.
        QCOMPARE(picture.size() / picture.devicePixelRatio(), window_->size());
        const QString path = QStringLiteral(DQ76180B_SCREENSHOT_DIR "/main_window_sampling.png");
        // Saving fails, and the test with it, if the directory is missing or cannot be written.
        QVERIFY(picture.save(path));
        qInfo("main window picture: %s", qPrintable(path));

        // A second step of the simulator must change the field again, so the display follows the
        // signal and did not just leave zero once.
        dqsim::advance(1'000'000'000);
        QTRY_VERIFY(value(0)->text() != before);
    }

private:
    // The simulator has to be set up before the window is built, because the constructor already
    // opens the library and lists the cards.
    void start(const dqsim::Setup &setup) {
        dqsim::reset(setup);
        start_on_the_same_cards();
    }

    // Builds the window on the simulator as it stands, for tests that have prepared the cards
    // themselves. The new window is created before reset() would destroy an old one, so window_
    // should be empty here, as cleanup leaves it.
    void start_on_the_same_cards() {
        window_.reset(new dq76180bdemo);
        // Copied before the window is shown, so that messages from later events do not mix with
        // those of the constructor.
        construction_warnings_ = warnings();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Called by the 10 ms timer. Each visible box is recorded first and then answered, so boxes_
    // holds one entry for each box shown.
    void answer_message_boxes() {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            // Boxes already answered can still exist as hidden widgets; skipping them keeps them
            // from being recorded twice.
            if (box == nullptr || !box->isVisible()) continue;
            boxes_.append(ShownBox{box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                                   box->parentWidget()});
            // Presses OK where there is such a button; any other box is dismissed, so that none
            // can block the test.
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        }
    }

    // Finds a widget or action by its object name at any depth. A wrong name or type ends the
    // program with a message, so callers never get a null pointer.
    template <typename Widget>
    Widget *child(const QString &name) const {
        Widget *found = window_->findChild<Widget *>(name);
        if (found == nullptr) qFatal("the main window has no %s", qPrintable(name));
        return found;
    }
    QComboBox *combo(const char *name) const { return child<QComboBox>(QString::fromLatin1(name)); }
    QPushButton *button(const char *name) const { return child<QPushButton>(QString::fromLatin1(name)); }
    QAction *action(const char *name) const { return child<QAction>(QString::fromLatin1(name)); }
    // The channel number, 0 to 7, becomes part of the object name: channel 3 is
    // "Config03_comboBox", and its value field below is "AdValue_03_lineEdit".
    QComboBox *config(int channel) const { return child<QComboBox>(QStringLiteral("Config0%1_comboBox").arg(channel)); }
    QLineEdit *value(int channel) const {
        return child<QLineEdit>(QStringLiteral("AdValue_0%1_lineEdit").arg(channel));
    }

    // Returns the shared log itself, not a copy: clearing it in init() empties the log for
    // everyone.
    static QStringList &warnings() { return demotest::WarningLog::lines(); }

    std::unique_ptr<dq76180bdemo> window_;
    // A snapshot of the log from just after construction; it does not grow with later messages.
    QStringList construction_warnings_;
    QList<ShownBox> boxes_;
    QTimer box_watcher_;
};

// Supplies main() with a QApplication, which widgets need. The moc file is included after it
// because the test class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
