// SPDX-License-Identifier: MIT
// The TTL I/O window on the simulated card with its loopback cable: line
// clicks, direction and debounce selectors, what a show reads and writes,
// polling, and the picture of a driven line coming back on port 0.
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QSet>
#include <QShowEvent>
#include <QTimerEvent>
#include <QtTest>

#include <memory>
#include <vector>

#include "DQ76180B.h"
#include "dq76180b/driver.hpp"
#include "dqsim.h"
#include "dq76180bdemo.h"
#include "program_globals.h"
#include "tool_window_fixture.h"
#include "ttl_io_form.h"

using demotest::byte_write;
using demotest::register_writes;
using dq76180b::cmd::kByteRead;
using dqsim::RegisterAccess;

namespace {

// Indexed by port number. A byte at offset 6, for example, sets the direction of port 1, and one
// at offset 16 the debounce code of port 0.
constexpr uint16_t kDirectionRegister[2] = {4, 6};
constexpr uint16_t kDebounceRegister[2] = {16, 18};
constexpr uint16_t kDataRegister[2] = {0, 2};

// Builds the log entry expected for a one-byte read, the counterpart of byte_write(). The value is
// what the card returned, so a comparison checks the register's content as well as its offset.
RegisterAccess byte_read(uint16_t offset, uint16_t value) {
    return RegisterAccess{false, dqsim::Window::Base, 1, offset, value, 0};
}

// Remembers the ids of the timers whose events reach a widget.
class TimerIds : public QObject {
public:
    // A set counts the repeated events of one timer once, so its size tells how many different
    // timers have fired.
    QSet<int> ids;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Timer) ids.insert(static_cast<QTimerEvent *>(event)->timerId());
        // Returning false passes the event on to the form. Returning true would swallow the timer
        // events and stop the very polling being watched.
        return false;
    }
};

}  // namespace

// QObject has to stay the first base class, because moc requires that under multiple inheritance.
// The fixture is inherited privately and supplies form_, main_ and the start and show helpers.
class TtlIoFormTest : public QObject, demotest::ToolWindowFixture<TTL_IO_Form> {
    Q_OBJECT

public:
    TtlIoFormTest() : ToolWindowFixture("actionIO") {}

private slots:
    void initTestCase() { set_up(); }
    // Qt Test calls cleanup() after each data row as well, also when a check in it failed, so that
    // a row does not inherit the previous row's window. That is why each test function begins with
    // its own start().
    void cleanup() { tear_down(); }

    void form_has_its_selectors_and_design_captions() {
        start();
        QCOMPARE(form_->objectName(), QStringLiteral("TTL_IO_Form"));
        QCOMPARE(form_->windowTitle(), QStringLiteral("Form"));
        QCOMPARE(form_->size(), QSize(420, 391));
        QVERIFY(form_->parent() == nullptr);
        // The form exists but has not been shown yet. The captions and selector indexes checked
        // below are therefore the design values; the first show replaces "Port0 3" by "INPUT0 3".
        QVERIFY(!form_->isVisible());
        const QStringList debounce_items{"0: no debounce", "1: 10ms (default)", "2: 5ms", "3: 1ms"};
        const QStringList direction_items{"0: input (default)", "1: output"};
        for (int port = 0; port < 2; ++port) {
            QCOMPARE(items(debounce(port)), debounce_items);
            QCOMPARE(items(direction(port)), direction_items);
            QCOMPARE(debounce(port)->currentIndex(), 0);
            QCOMPARE(direction(port)->currentIndex(), 0);
            QCOMPARE(group(port)->title(), QStringLiteral("Port%1").arg(port));
            for (int line = 0; line < 8; ++line) {
                QCOMPARE(box(port, line)->text(), QStringLiteral("Port%1 %2").arg(port).arg(line));
                QVERIFY(!box(port, line)->isChecked());
                QVERIFY(box(port, line)->isEnabled());
            }
        }
        // Construction touches no card.
        QVERIFY(dqsim::requests().empty());
    }

    // The input rows matter as much as the output rows: a click on an input still writes the data
    // register, but the line stays low and the next poll has to take the check mark back.
    void clicking_a_line_drives_it_and_the_poll_shows_its_level_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("line");
        QTest::addColumn<bool>("output");
        QTest::newRow("port 1 output, line 3") << 1 << 3 << true;
        QTest::newRow("port 0 output, line 7") << 0 << 7 << true;
        QTest::newRow("port 0 input, line 5") << 0 << 5 << false;
        QTest::newRow("port 1 input, line 0") << 1 << 0 << false;
    }
    void clicking_a_line_drives_it_and_the_poll_shows_its_level() {
        QFETCH(int, port);
        QFETCH(int, line);
        QFETCH(bool, output);
        start();
        // Nothing drives the other port's lines: an input reads 0.
        dqsim::set_ttl_loopback(0, false);
        show_window();
        // Changing the index runs the selector's slot as a user's choice would, which writes the
        // direction. The requests are cleared afterwards so that the click's write stands alone in
        // the log.
        if (output) direction(port)->setCurrentIndex(1);
        dqsim::clear_requests();

        QTest::mouseClick(box(port, line), Qt::LeftButton);
        QCOMPARE(register_writes(), std::vector<RegisterAccess>{byte_write(kDataRegister[port], 1u << line)});
        QCOMPARE(Status, 0);
        wait_for_polls(1);
        // The box now shows the level read back from the card and no longer the click itself:
        // checked on an output, unchecked again on an input.
        QCOMPARE(box(port, line)->isChecked(), output);
        QCOMPARE(int(dqsim::ttl_lines(0, port)), output ? 1 << line : 0);

        if (!output) return;
        QTest::mouseClick(box(port, line), Qt::LeftButton);
        // The log still holds the first click's write, so the last entry is the one to compare.
        // Unchecking the only driven line leaves 0 for the port.
        QCOMPARE(register_writes().back(), byte_write(kDataRegister[port], 0));
        wait_for_polls(1);
        QVERIFY(!box(port, line)->isChecked());
    }

    // There is no row for index 0: it is already current after the show, and setting it again
    // would emit no change and write nothing. The test goes back to 0 at its end instead.
    void choosing_a_direction_writes_it_and_recaptions_the_port_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("port 1 output") << 1 << 1 << "OUTPUT1 ";
        QTest::newRow("port 0 output") << 0 << 1 << "OUTPUT0 ";
    }
    void choosing_a_direction_writes_it_and_recaptions_the_port() {
        QFETCH(int, port);
        QFETCH(int, index);
        QFETCH(QString, prefix);
        start();
        show_window();
        dqsim::clear_requests();

        direction(port)->setCurrentIndex(index);
        // The index is written unchanged as the register value, so choosing "1: output" on port 1
        // gives a 1 at offset 6.
        QCOMPARE(register_writes(), std::vector<RegisterAccess>{byte_write(kDirectionRegister[port], index)});
        QCOMPARE(Status, 0);
        for (int line = 0; line < 8; ++line) {
            QCOMPARE(box(port, line)->text(), prefix + QString::number(line));
            // The other port (1 - port) has to keep its input captions, which shows that a
            // selector changes its own port alone.
            QCOMPARE(box(1 - port, line)->text(), QStringLiteral("INPUT%1 %2").arg(1 - port).arg(line));
        }

        direction(port)->setCurrentIndex(0);
        QCOMPARE(register_writes().back(), byte_write(kDirectionRegister[port], 0));
        QCOMPARE(box(port, 7)->text(), QStringLiteral("INPUT%1 7").arg(port));
    }

    void choosing_a_debounce_code_logs_and_writes_it_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("line");
        QTest::newRow("port 0") << 0 << "on_Debounce0_comboBox_currentIndexChanged = 3";
        QTest::newRow("port 1") << 1 << " 1 index = 3";
    }
    void choosing_a_debounce_code_logs_and_writes_it() {
        QFETCH(int, port);
        QFETCH(QString, line);
        start();
        show_window();
        dqsim::clear_requests();
        // The show logs lines of its own, so the log is emptied before the selector is changed.
        demotest::WarningLog::clear();

        // Code 3 differs from the current index on both ports. An equal index would not emit the
        // change that runs the slot.
        debounce(port)->setCurrentIndex(3);
        QCOMPARE(warnings(), QStringList{line});
        QCOMPARE(register_writes(), std::vector<RegisterAccess>{byte_write(kDebounceRegister[port], 3)});
        QCOMPARE(Status, 0);
        unsigned char code = 0;
        // Asks the card through the library, so the test does not rest on the selector or on the
        // request log alone.
        QCOMPARE(DQ76180B_TTL_IO_debounce_time_read(0, static_cast<unsigned char>(port), &code), 0);
        QCOMPARE(int(code), 3);
    }

    // The show copies the card's codes into selectors that stand at index 0. Port 0 has debounce
    // code 1, so its index changes and the slot writes the 1 straight back. Port 1 is set to 0, so
    // nothing changes and nothing is written.
    void first_show_reads_the_card_in_order_and_writes_back_only_a_changed_selector() {
        start();
        // Has to come after start(), which powers up fresh cards, and before the show, which reads
        // the register.
        dqsim::poke(0, dqsim::Window::Base, 1, kDebounceRegister[1], 0);  // port 0 keeps its power-up code 1
        show_window();

        // The slot runs inside the index change, so its line appears between those of port 0 and
        // port 1. Lines after the first four are not compared.
        QCOMPARE(warnings().mid(0, 4),
                 (QStringList{"showEvent", "ttl_io_config_read = 0", "on_Debounce0_comboBox_currentIndexChanged = 1",
                              "ttl_io_config_read = 1"}));
        const std::vector<RegisterAccess> accesses = dqsim::register_accesses();
        const std::vector<RegisterAccess> configuration{byte_read(4, 0), byte_read(16, 1), byte_write(16, 1),
                                                        byte_read(6, 0), byte_read(18, 0)};
        // Five configuration accesses and one poll of sixteen lines make at least 21. This also
        // keeps the begin() + 5 below within the log.
        QVERIFY(accesses.size() >= configuration.size() + 16);
        QCOMPARE(std::vector<RegisterAccess>(accesses.begin(), accesses.begin() + 5), configuration);
        QCOMPARE(register_writes(), std::vector<RegisterAccess>{byte_write(16, 1)});
        QCOMPARE(debounce(0)->currentIndex(), 1);
        QCOMPARE(debounce(1)->currentIndex(), 0);
        for (int port = 0; port < 2; ++port) {
            // The direction index was 0 before the show and still is, yet the captions have
            // changed to INPUT. The show must therefore set them without relying on a change of
            // index.
            QCOMPARE(direction(port)->currentIndex(), 0);
            for (int line = 0; line < 8; ++line)
                QCOMPARE(box(port, line)->text(), QStringLiteral("INPUT%1 %2").arg(port).arg(line));
        }
    }

    void a_second_show_only_logs_and_a_close_stops_the_poll_until_the_next_show() {
        start();
        TimerIds timers;
        // Installed before the first show, so that the first poll timer is recorded too.
        form_->installEventFilter(&timers);
        show_window();
        // Counts from after the show, so these sixteen reads come from the timer and its id is
        // known before the second show event.
        wait_for_polls(1);
        trigger("actionIO");  // already shown: nothing happens
        demotest::WarningLog::clear();
        dqsim::clear_requests();

        QShowEvent restored;  // what a restore from minimised delivers
        QCoreApplication::sendEvent(form_, &restored);
        // Exactly one line: the second show event must not read the configuration again.
        QCOMPARE(warnings(), QStringList{"showEvent"});
        wait_for_polls(3);
        // Offsets 0 and 2 are the data registers. An access to 4, 6, 16 or 18 would mean that the
        // configuration was read or written again.
        for (const RegisterAccess &access : dqsim::register_accesses())
            QVERIFY2(access.offset == 0 || access.offset == 2, dqsim::describe(access).c_str());
        // The polls before and after the second show event came from one timer. If the show had
        // started another, its id would be here as well.
        QCOMPARE(timers.ids.size(), 1);
        QCOMPARE(demotest::timer_periods(form_), QList<int>{100});

        form_->close();
        QVERIFY(!form_->isVisible());
        QCOMPARE(demotest::tool_window<TTL_IO_Form>(), form_);  // hidden, not destroyed
        QCOMPARE(demotest::timer_periods(form_), QList<int>{});  // the poll is gone
        // Emptied while the poll is stopped, so that front() below is the first access of the new
        // show.
        dqsim::clear_requests();

        demotest::WarningLog::clear();
        show_window();
        // After a close the next show counts as a first one again: it reads the configuration from
        // port 0's direction onwards and restarts the poll.
        QCOMPARE(warnings().mid(0, 2), (QStringList{"showEvent", "ttl_io_config_read = 0"}));
        QCOMPARE(dqsim::register_accesses().front(), byte_read(4, 0));
        wait_for_polls(1);
    }

    // The selectors have items for directions 0 and 1 and for debounce codes 0 to 3, so 2 and 4
    // are the first codes without one. Rows with an empty line have no log text to check.
    void an_unknown_code_leaves_the_selector_without_an_item_and_polls_never_write_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("is_direction");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line");  // logged by the selector's slot
        QTest::newRow("direction 2 on port 0") << 0 << true << 2 << "";
        QTest::newRow("direction 255 on port 1") << 1 << true << 255 << "";
        QTest::newRow("debounce 4 on port 1") << 1 << false << 4 << " 1 index = -1";
        QTest::newRow("debounce 9 on port 0") << 0 << false << 9 << "on_Debounce0_comboBox_currentIndexChanged = -1";
    }
    void an_unknown_code_leaves_the_selector_without_an_item_and_polls_never_write() {
        QFETCH(int, port);
        QFETCH(bool, is_direction);
        QFETCH(int, code);
        QFETCH(QString, line);
        start();
        const uint16_t offset = is_direction ? kDirectionRegister[port] : kDebounceRegister[port];
        dqsim::poke(0, dqsim::Window::Base, 1, offset, static_cast<uint16_t>(code));
        QComboBox *selector = is_direction ? direction(port) : debounce(port);
        std::vector<int> slot_results;  // Status right after the selector's slot
        // Qt runs the slots of a signal in the order they were connected. The form made its
        // connection at construction, so this one runs second and sees the Status the form's slot
        // left behind.
        connect(selector, qOverload<int>(&QComboBox::currentIndexChanged), this,
                [&slot_results] { slot_results.push_back(Status); });
        show_window();

        // QComboBox turns an index beyond its items into -1, no selection.
        QCOMPARE(selector->currentIndex(), -1);
        // One entry means that the index changed once, from 0 to -1, and that the slot refused it.
        QCOMPARE(slot_results, std::vector<int>{ERR_VALUE});
        if (!line.isEmpty()) QVERIFY2(warnings().contains(line), qPrintable(warnings().join(" | ")));
        // The show may write other registers, as it does for port 0's power-up debounce code. Only
        // the poked one has to keep its unknown code.
        for (const RegisterAccess &write : register_writes()) QVERIFY(write.offset != offset);
        // The captions are not touched by a direction the window does not know.
        const QString caption = is_direction ? QStringLiteral("Port%1 ").arg(port) : QStringLiteral("INPUT%1 ").arg(port);
        for (int n = 0; n < 8; ++n) QCOMPARE(box(port, n)->text(), caption + QString::number(n));

        dqsim::clear_requests();
        wait_for_polls(3);
        QVERIFY(register_writes().empty());
    }

    void another_card_is_polled_at_once_but_its_settings_show_at_the_next_show() {
        start(dqsim::cards({0, 1}));
        // Gives card 1 another code than card 0's power-up code 1, so that the selector tells
        // which card it was read from.
        QCOMPARE(DQ76180B_TTL_IO_debounce_time_set(1, 0, 2), 0);
        show_window();
        QCOMPARE(debounce(0)->currentIndex(), 1);

        child<QComboBox>(main_.get(), "CardID_comboBox")->setCurrentIndex(1);
        QCOMPARE(int(CardID), 1);
        // Drops the requests made for card 0, so that the loop below sees those made after the
        // change of card.
        dqsim::clear_requests();
        wait_for_polls(1);
        for (const dqsim::Request &request : dqsim::requests()) QCOMPARE(request.in.card_number, 1u);
        // Still card 0's code: the poll reads lines, not settings. Closing and showing the window
        // brings in card 1's code 2.
        QCOMPARE(debounce(0)->currentIndex(), 1);

        form_->close();
        show_window();
        QCOMPARE(debounce(0)->currentIndex(), 2);
    }

    void a_port1_output_line_shows_on_port0_and_the_window_is_saved_as_a_picture() {
        start();
        show_window();
        direction(1)->setCurrentIndex(1);
        for (int line : {1, 3, 6}) QTest::mouseClick(box(1, line), Qt::LeftButton);
        for (int line = 0; line < 8; ++line) {
            const bool driven = line == 1 || line == 3 || line == 6;
            // Port 0 follows through the cable and the next poll, so this check retries while
            // events are processed.
            QTRY_COMPARE(box(0, line)->isChecked(), driven);
            QCOMPARE(box(1, line)->isChecked(), driven);
        }
        QCOMPARE(box(1, 3)->text(), QStringLiteral("OUTPUT1 3"));
        QCOMPARE(box(0, 3)->text(), QStringLiteral("INPUT0 3"));

        const QImage picture = form_->grab().toImage();
        // The grabbed picture is measured in device pixels. Dividing by the pixel ratio gives the
        // form's own size on a scaled screen too.
        QCOMPARE(picture.size() / picture.devicePixelRatio(), QSize(420, 391));
        const QString path = QStringLiteral(DQ76180B_SCREENSHOT_DIR "/ttl_io_window_loopback.png");
        QVERIFY(picture.save(path));
        qInfo("TTL I/O window picture: %s", qPrintable(path));

        // The window is dark grey between the two ports; each port has its own background.
        const auto colour_at = [this, &picture](const QWidget *widget, QPoint point) {
            // Turns a point of the widget into one of the form, then into device pixels: at a
            // ratio of 2, (207, 200) is read at (414, 400).
            const QPoint in_form = widget == form_ ? point : widget->mapTo(form_, point);
            return QColor(picture.pixel(in_form * picture.devicePixelRatio()));
        };
        QCOMPARE(colour_at(form_, QPoint(207, 200)), QColor(65, 65, 65));
        // (Inside its frame the style tints the background a little.)
        const QPoint beside_the_title(group(0)->width() - 30, 6);
        QCOMPARE(colour_at(group(0), beside_the_title), QColor(230, 255, 255));
        QCOMPARE(colour_at(group(1), beside_the_title), QColor(255, 239, 230));
        QCOMPARE(form_->palette().color(QPalette::WindowText), QColor(Qt::white));
        for (int port = 0; port < 2; ++port) {
            QCOMPARE(group(port)->palette().color(QPalette::WindowText), QColor(Qt::black));
            // findChildren() also returns deeper descendants, hence the parent check that follows.
            for (QWidget *widget : group(port)->findChildren<QWidget *>()) {
                if (widget->parentWidget() != group(port)) continue;  // a combo box's own parts
                QCOMPARE(widget->font().pointSize(), 12);
                QVERIFY(widget->font().bold());
            }
        }
    }

private:
    // This member hides the function of the same name from the fixture's namespace inside the
    // class, so the call has to be qualified.
    void trigger(const char *action) { demotest::trigger(main_.get(), action); }

    // Waits until the poll has read the sixteen lines n more times.
    static void wait_for_polls(int n) {
        // One poll makes sixteen byte reads, one for each of 2 x 8 lines. The target starts from
        // the count at the call, so earlier polls do not help to reach it.
        const uint64_t target = dqsim::request_count(kByteRead) + 16u * static_cast<unsigned>(n);
        // QTRY_VERIFY keeps the event loop running while it waits; without that the poll timer
        // could not fire.
        QTRY_VERIFY(dqsim::request_count(kByteRead) >= target);
    }

    template <typename Widget>
    static Widget *child(const QWidget *window, const char *name) {
        return demotest::child<Widget>(window, QString::fromLatin1(name));
    }
    QCheckBox *box(int port, int line) const {
        return form_child<QCheckBox>(QStringLiteral("Port%1%2_checkBox").arg(port).arg(line));
    }
    QComboBox *debounce(int port) const { return form_child<QComboBox>(QStringLiteral("Debounce%1_comboBox").arg(port)); }
    QComboBox *direction(int port) const { return form_child<QComboBox>(QStringLiteral("IOConfig%1_comboBox").arg(port)); }
    QGroupBox *group(int port) const { return form_child<QGroupBox>(QStringLiteral("Port%1_groupBox").arg(port)); }
    static QStringList items(const QComboBox *selector) {
        QStringList texts;
        for (int index = 0; index < selector->count(); ++index) texts << selector->itemText(index);
        return texts;
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(TtlIoFormTest)
#include "ttl_io_form_test.moc"
