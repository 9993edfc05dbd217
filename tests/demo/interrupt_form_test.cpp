// SPDX-License-Identifier: MIT
// The interrupt window on the simulated card: the mask and polarity it
// writes and shows, the status poll, IRQ ENABLE with its service thread,
// interrupts counted while the window is open or hidden, and its picture.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QtTest>

#include <unistd.h>

#include <memory>
#include <vector>

#include "DQ76180B.h"
#include "dq76180b/driver.hpp"
#include "dqsim.h"
#include "dq76180bdemo.h"
#include "interrupt_form.h"
#include "program_globals.h"
#include "tool_window_fixture.h"
#include "ttl_io_form.h"

using dq76180b::cmd::kIrqEnable;
using dq76180b::cmd::kIrqRelease;
using dq76180b::cmd::kIrqStatus;
using demotest::requests_of;

namespace {

// Indexed by interrupt source, which is also the bit in the mask and the status: 0 to 7 are the
// lines of port 0, 8 is TC0 and 9 is TC1.
const char *const kMaskBoxes[Interrupt_Form::kSources] = {
    "Port0Bit0_checkBox", "Port0Bit1_checkBox", "Port0Bit2_checkBox", "Port0Bit3_checkBox",  "Port0Bit4_checkBox",
    "Port0Bit5_checkBox", "Port0Bit6_checkBox", "Port0Bit7_checkBox", "Tc0IrqMask_checkBox", "Tc1IrqMask_checkBox",
};

// Threads that the process made without naming them: they carry the name of
// the process, as the library's service threads do. Qt's own threads
// (its thread pool, the test watchdog) have names of their own and come and
// go as they like.
int unnamed_threads() {
    // A thread may end between the listing and this read. Its name is then empty and matches no
    // process name, so it is not counted.
    const auto name_of = [](const QString &task) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll() : QByteArray();
    };
    const QByteArray process_name = name_of(QString::number(getpid()));
    int count = 0;
    // The main thread has the process id as its thread id and bears the process name too, so it
    // has to be left out.
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (task.toInt() != getpid() && name_of(task) == process_name) ++count;
    return count;
}

}  // namespace

// The fixture supplies the main window and form_, the interrupt window under test. start() only
// creates that window; show_window() shows it, which is when it first reads the card. Tests use
// the gap between the two to prepare the card.
class InterruptFormTest : public QObject, demotest::ToolWindowFixture<Interrupt_Form> {
    Q_OBJECT

public:
    InterruptFormTest() : ToolWindowFixture("actionInterrupt") {}

private slots:
    void initTestCase() { set_up(); }
    // Qt Test runs cleanup() after every test function and every data row, so each row starts with
    // new windows.
    void cleanup() { tear_down(); }

    void form_has_its_switches_mask_state_and_counter() {
        start();
        QCOMPARE(form_->objectName(), QStringLiteral("Interrupt_Form"));
        QCOMPARE(form_->windowTitle(), QStringLiteral("Interrupt"));
        QCOMPARE(form_->size(), QSize(290, 565));
        // Without a parent the form is a window of its own and not embedded in the main window.
        QVERIFY(form_->parent() == nullptr);
        QVERIFY(!form_->isVisible());
        QCOMPARE(form_->font().pointSize(), 12);
        QVERIFY(form_->font().bold());

        const QStringList texts{"Port0 Bit 0", "Port0 Bit 1", "Port0 Bit 2", "Port0 Bit 3",  "Port0 Bit 4",
                                "Port0 Bit 5", "Port0 Bit 6", "Port0 Bit 7", "TC0 IRQ MASK", "TC1 IRQ MASK"};
        for (int bit = 0; bit < Interrupt_Form::kSources; ++bit) {
            QCOMPARE(mask_box(bit)->text(), texts[bit]);
            QCOMPARE(mask_box(bit)->parentWidget(), child<QWidget>("IrqMask_groupBox"));
            QCOMPARE(state_box(bit)->text(), QString());
            QCOMPARE(state_box(bit)->parentWidget(), child<QWidget>("State_groupBox"));
            QVERIFY(state_box(bit)->isEnabled());
            QVERIFY(!mask_box(bit)->isChecked() && !state_box(bit)->isChecked());
            // A state box stands on the row of the mask box of its bit.
            QCOMPARE(state_box(bit)->mapTo(form_, state_box(bit)->rect().center()).y(),
                     mask_box(bit)->mapTo(form_, mask_box(bit)->rect().center()).y());
        }
        QCOMPARE(child<QGroupBox>("IrqMask_groupBox")->title(), QStringLiteral("IRQ Mask"));
        QCOMPARE(child<QGroupBox>("State_groupBox")->title(), QStringLiteral("state"));
        QCOMPARE(child<QPushButton>("Apply_pushButton")->text(), QStringLiteral("Apply"));
        QCOMPARE(child<QPushButton>("Apply_pushButton")->parentWidget(), child<QWidget>("IrqMask_groupBox"));
        QCOMPARE(counter_label()->text(), QStringLiteral("IRQ Counter: 0"));
        QCOMPARE(counter_label()->font().pointSize(), 16);

        auto *frame = child<QFrame>("frame");
        QCOMPARE(frame->frameShape(), QFrame::StyledPanel);
        QCOMPARE(frame->frameShadow(), QFrame::Raised);
        QCOMPARE(enable_box()->text(), QStringLiteral("IRQ ENABLE"));
        QCOMPARE(polarity_box()->text(), QStringLiteral("TTL IRQ Polarity"));
        QCOMPARE(enable_box()->parentWidget(), frame);
        QCOMPARE(polarity_box()->parentWidget(), frame);
        // From here on the layout is checked by order only: switches on top, mask left of state,
        // counter at the bottom. Exact positions may change.
        QVERIFY(enable_box()->y() < polarity_box()->y());
        QVERIFY(frame->geometry().bottom() < child<QWidget>("IrqMask_groupBox")->y());
        QVERIFY(child<QWidget>("IrqMask_groupBox")->x() < child<QWidget>("State_groupBox")->x());
        QVERIFY(counter_label()->y() > child<QWidget>("IrqMask_groupBox")->geometry().bottom());
        QVERIFY(dqsim::requests().empty());  // construction touches no card
    }

    // Qt Test finds these rows by the _data suffix and runs the test of the same name once for
    // each.
    void apply_writes_the_checked_boxes_as_the_mask_data() {
        QTest::addColumn<QList<int>>("checked");
        QTest::addColumn<int>("mask");
        // Each box adds 1 << bit: 0x0001 + 0x0080 + 0x0200 = 0x0281.
        QTest::newRow("lines 0 and 7, TC1") << QList<int>{0, 7, 9} << 0x0281;
        QTest::newRow("none") << QList<int>{} << 0;
        QTest::newRow("all") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 0x03ff;
        QTest::newRow("TC0 alone") << QList<int>{8} << 0x0100;
    }
    void apply_writes_the_checked_boxes_as_the_mask() {
        QFETCH(QList<int>, checked);
        QFETCH(int, mask);
        start();
        QCOMPARE(DQ76180B_IRQ_mask_set(0, 0x0042), 0);  // shown at the show, then replaced
        show_window();
        // Only boxes that differ from the wanted state are clicked. The mask 0x0042 has checked
        // bits 1 and 6, so the row with 0, 7 and 9 takes five clicks: two off and three on.
        for (int bit = 0; bit < Interrupt_Form::kSources; ++bit)
            if (mask_box(bit)->isChecked() != checked.contains(bit)) QTest::mouseClick(mask_box(bit), Qt::LeftButton);
        dqsim::clear_requests();
        QVERIFY(demotest::register_writes().empty());  // the boxes alone write nothing

        QTest::mouseClick(child<QPushButton>("Apply_pushButton"), Qt::LeftButton);
        QCOMPARE(Status, 0);
        // Starts with a value that no row expects, so a read that left it untouched would be
        // noticed.
        unsigned short written = 0xffff;
        QCOMPARE(DQ76180B_IRQ_mask_read(0, &written), 0);
        QCOMPARE(int(written), mask);
    }

    void show_reads_mask_status_and_polarity_once_then_polls_the_status_data() {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("polarity");
        QTest::addColumn<bool>("polarity_checked");
        QTest::newRow("lines 0, TC0, TC1; polarity 1") << 0x0301 << 1 << true;
        // Polarity 2 has bit 0 clear and leaves the box unchecked: only bit 0 counts, not whether
        // the register is zero.
        QTest::newRow("lines 1-6; polarity 2") << 0x007e << 2 << false;
        QTest::newRow("none; polarity 0") << 0 << 0 << false;
    }
    void show_reads_mask_status_and_polarity_once_then_polls_the_status() {
        QFETCH(int, mask);
        QFETCH(int, polarity);
        QFETCH(bool, polarity_checked);
        start();
        QCOMPARE(DQ76180B_IRQ_mask_set(0, static_cast<unsigned short>(mask)), 0);
        // Put straight into the register, so that it can also hold 2, which has a bit set beside
        // the one the box shows.
        dqsim::poke(0, dqsim::Window::Base, 1, kPolarityRegister, static_cast<uint16_t>(polarity));
        // Drops the accesses made by the preparation, so the counts below belong to the window
        // alone.
        dqsim::clear_requests();
        demotest::WarningLog::clear();

        show_window();
        // The log gives the order: the show event first, then the reading of the mask.
        QCOMPARE(warnings(), (QStringList{"showEvent", "mask_read"}));
        for (int bit = 0; bit < Interrupt_Form::kSources; ++bit)
            QCOMPARE(mask_box(bit)->isChecked(), ((mask >> bit) & 1) == 1);
        QCOMPARE(polarity_box()->isChecked(), polarity_checked);
        QCOMPARE(requests_of(kIrqStatus).size(), size_t(1));
        const size_t reads_at_show = dqsim::register_accesses().size();
        QCOMPARE(reads_at_show, size_t(4));  // three for the mask, one for the polarity

        // QTRY_VERIFY runs the event loop while it waits, which the polling timer needs in order
        // to fire.
        QTRY_VERIFY(requests_of(kIrqStatus).size() >= 4);
        QCOMPARE(dqsim::register_accesses().size(), reads_at_show);  // the poll reads the status only
        QVERIFY(demotest::register_writes().empty());
        QCOMPARE(warnings(), (QStringList{"showEvent", "mask_read"}));
    }

    void a_second_show_only_logs_and_a_close_stops_the_poll() {
        start();
        show_window();
        QTRY_VERIFY(requests_of(kIrqStatus).size() >= 2);
        demotest::WarningLog::clear();
        dqsim::clear_requests();
        // Sent while the window is still open, so no hide event comes before it and the form must
        // recognise that it is already shown.
        QShowEvent restored;  // what a restore from minimised delivers
        QCoreApplication::sendEvent(form_, &restored);
        QCOMPARE(warnings(), QStringList{"showEvent"});
        QVERIFY(dqsim::register_accesses().empty());
        // Still a single timer of 100 ms: a show event that started another would double the
        // polling.
        QCOMPARE(demotest::timer_periods(form_), QList<int>{100});

        form_->close();
        QVERIFY(!form_->isVisible());
        QCOMPARE(demotest::tool_window<Interrupt_Form>(), form_);  // hidden, not destroyed
        QCOMPARE(demotest::timer_periods(form_), QList<int>{});  // the poll is gone
    }

    void polarity_and_enable_write_only_when_clicked() {
        start();
        show_window();
        dqsim::clear_requests();
        QTest::mouseClick(polarity_box(), Qt::LeftButton);
        // The whole list is compared, so a second write caused by the same click would fail here.
        QCOMPARE(demotest::register_writes(), std::vector<dqsim::RegisterAccess>{demotest::byte_write(kPolarityRegister, 1)});
        QCOMPARE(Status, 0);
        QTest::mouseClick(polarity_box(), Qt::LeftButton);
        QCOMPARE(demotest::register_writes().back(), demotest::byte_write(kPolarityRegister, 0));

        // Refreshing the boxes at a show writes nothing back.
        QCOMPARE(DQ76180B_IRQ_mask_set(0, 0x0300), 0);
        QCOMPARE(DQ76180B_IRQ_IO_polarity_set(0, 1), 0);
        form_->close();
        // The two calls above wrote registers themselves; clearing leaves only what the window
        // does when it is shown.
        dqsim::clear_requests();
        show_window();
        QVERIFY(polarity_box()->isChecked() && mask_box(9)->isChecked());
        QVERIFY(demotest::register_writes().empty());
        QVERIFY(requests_of(kIrqEnable).empty());
    }

    void irq_enable_links_and_enables_and_unchecking_ends_the_service_thread() {
        start();
        show_window();
        // A service thread left over from an earlier test would spoil the counts below, so the
        // start is checked to be zero.
        QCOMPARE(unnamed_threads(), 0);
        dqsim::clear_requests();

        QTest::mouseClick(enable_box(), Qt::LeftButton);
        QVERIFY(enable_box()->isChecked());
        QCOMPARE(Status, 0);
        QCOMPARE(requests_of(kIrqEnable).size(), size_t(1));
        // The thread starts and ends on its own time, so its count is waited for and not compared
        // at once.
        QTRY_COMPARE(unnamed_threads(), 1);

        QTest::mouseClick(enable_box(), Qt::LeftButton);
        QCOMPARE(Status, 0);
        QCOMPARE(requests_of(kIrqRelease).size(), size_t(1));
        QTRY_COMPARE(unnamed_threads(), 0);

        QTest::mouseClick(enable_box(), Qt::LeftButton);
        QCOMPARE(Status, 0);
        // Two in total, because the log has not been cleared since the first click. Enabling must
        // work again after a release.
        QCOMPARE(requests_of(kIrqEnable).size(), size_t(2));
        QTRY_COMPARE(unnamed_threads(), 1);
        QVERIFY(dqsim::async_notification());
    }

    void state_boxes_follow_the_status_and_a_failed_read_clears_them() {
        start();
        // The word 0x0285 has bits 0, 2, 7 and 9 set, and the flags say TC0 on and TC1 off. Bit 9
        // of the word is ignored and the flags supply bits 8 and 9, which leaves 0, 2, 7 and 8.
        dqsim::set_status_reply(0, dqsim::StatusReply{0x0285, 1, 0});  // bits 8 and 9 come from the TC flags
        show_window();
        const QList<int> set_bits{0, 2, 7, 8};
        for (int bit = 0; bit < Interrupt_Form::kSources; ++bit)
            QCOMPARE(state_box(bit)->isChecked(), set_bits.contains(bit));

        // The reverse case: the word is empty and the TC1 flag alone checks box 9. It appears with
        // the next poll, hence the wait.
        dqsim::set_status_reply(0, dqsim::StatusReply{0x0000, 0, 1});
        QTRY_VERIFY(state_box(9)->isChecked());
        QVERIFY(!state_box(0)->isChecked());

        // A click on a state box changes nothing on the card and lasts one tick.
        dqsim::clear_requests();
        QTest::mouseClick(state_box(3), Qt::LeftButton);
        QVERIFY(state_box(3)->isChecked());
        QVERIFY(demotest::register_writes().empty());
        QTRY_VERIFY(!state_box(3)->isChecked());

        // Box 9 was checked until now, so its clearing shows that a failed read does not leave the
        // last state on display.
        dqsim::inject(dqsim::Failure{kIrqStatus});
        QTRY_VERIFY(!state_box(9)->isChecked());
        QCOMPARE(Status, -1);
    }

    void interrupts_are_counted_while_shown_and_hidden_and_the_window_is_saved_as_a_picture() {
        start();
        // The counter belongs to the program and is not assumed to be zero, so every check below
        // uses the difference from this value.
        const int before = counter.load();
        show_window();
        QTest::mouseClick(mask_box(0), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("Apply_pushButton"), Qt::LeftButton);
        QTest::mouseClick(enable_box(), Qt::LeftButton);
        QCOMPARE(Status, 0);
        // Checked before any interrupt is fired, so that a failure to enable is not mistaken for a
        // lost interrupt.
        QVERIFY(dqsim::interrupts_signalled(0));

        for (int n = 0; n < 3; ++n) dqsim::fire_interrupt(0, 0);
        dqsim::fire_interrupt(0, 5);  // masked: no interrupt
        // The counter and the label are waited for separately: the callback raises the counter,
        // and the label follows when the window next refreshes.
        QTRY_COMPARE(counter.load(), before + 3);
        QTRY_COMPARE(counter_label()->text(), QStringLiteral("IRQ Counter: %1").arg(before + 3));
        QCOMPARE(callback_lines(), 3);

        // Line 0 of port 1 through the loopback cable to line 0 of port 0: the
        // rising edge interrupts, the falling one does not.
        demotest::trigger(main_.get(), "actionIO");
        auto *ttl = demotest::tool_window<TTL_IO_Form>();
        demotest::child<QComboBox>(ttl, QStringLiteral("IOConfig1_comboBox"))->setCurrentIndex(1);
        auto *line0 = demotest::child<QCheckBox>(ttl, QStringLiteral("Port10_checkBox"));
        QTest::mouseClick(line0, Qt::LeftButton);
        QTRY_COMPARE(counter.load(), before + 4);
        QTest::mouseClick(line0, Qt::LeftButton);
        QTRY_COMPARE(counter_label()->text(), QStringLiteral("IRQ Counter: %1").arg(before + 4));
        // Each interrupt has to be acknowledged to the card as well as counted: three fired
        // directly and one through the cable.
        QTRY_VERIFY(dqsim::acknowledgements(0) >= 4);
        QCOMPARE(counter.load(), before + 4);

        const QImage picture = form_->grab().toImage();
        // The grabbed picture is in device pixels; dividing by the ratio gives the window's size
        // on scaled displays too.
        QCOMPARE(picture.size() / picture.devicePixelRatio(), QSize(290, 565));
        // The directory is joined to the file name by literal concatenation, so the macro has to
        // expand to a string literal.
        const QString path = QStringLiteral(DQ76180B_SCREENSHOT_DIR "/interrupt_window_counting.png");
        QVERIFY(picture.save(path));
        qInfo("interrupt window picture: %s", qPrintable(path));

        // Hidden, the window shows nothing new, but the interrupts go on.
        QCOMPARE(demotest::timer_periods(form_), QList<int>{100});
        form_->close();
        for (int n = 0; n < 2; ++n) dqsim::fire_interrupt(0, 0);
        // Counting does not depend on the window's timer, which close() has stopped; the label
        // therefore keeps the old number until the next show.
        QTRY_COMPARE(counter.load(), before + 6);
        QCOMPARE(demotest::timer_periods(form_), QList<int>{});
        QCOMPARE(counter_label()->text(), QStringLiteral("IRQ Counter: %1").arg(before + 4));
        QVERIFY(enable_box()->isChecked());
        show_window();
        QVERIFY(enable_box()->isChecked());  // not read from the card
        QTRY_COMPARE(counter_label()->text(), QStringLiteral("IRQ Counter: %1").arg(before + 6));
        // Three interrupts fired at first, one through the cable and two while hidden, with one
        // log line for each.
        QCOMPARE(callback_lines(), 6);
    }

    void unchecking_after_a_card_change_disables_the_newly_selected_card_only() {
        // Two cards with numbers that differ from their positions in the list, so that mixing up
        // index and number would show.
        start(dqsim::cards({3, 5}));
        QCOMPARE(int(CardID), 3);
        const int before = counter.load();
        show_window();
        QTest::mouseClick(mask_box(8), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("Apply_pushButton"), Qt::LeftButton);
        QTest::mouseClick(enable_box(), Qt::LeftButton);

        // Index 1 is card 5. The IRQ ENABLE box stays checked although it was card 3 that was
        // enabled.
        demotest::child<QComboBox>(main_.get(), QStringLiteral("CardID_comboBox"))->setCurrentIndex(1);
        QCOMPARE(int(CardID), 5);
        dqsim::clear_requests();
        // The click acts on the card selected now. Card 5 has nothing to release, so the call
        // succeeds without a request to the driver.
        QTest::mouseClick(enable_box(), Qt::LeftButton);
        QVERIFY(!enable_box()->isChecked());
        QCOMPARE(Status, 0);
        QVERIFY(requests_of(kIrqRelease).empty());  // card 5 was never enabled
        QVERIFY(demotest::register_writes().empty());

        // Card 3 stays enabled and its interrupts still reach the callback, which logs the number
        // of the card that raised them and not of the selected one.
        QVERIFY(dqsim::interrupts_signalled(3));
        dqsim::fire_interrupt(3, dqsim::kSourceTc0);
        QTRY_COMPARE(counter.load(), before + 1);
        QTRY_COMPARE(warnings().filter("test_irq_process"), QStringList{"test_irq_process 3"});
    }

private:
    // Polarity register in the base window. It is named here so that the tests can set it directly
    // and recognise writes to it.
    static constexpr uint16_t kPolarityRegister = 36;

    template <typename Widget>
    Widget *child(const char *name) const {
        return form_child<Widget>(QString::fromLatin1(name));
    }
    QCheckBox *mask_box(int bit) const { return child<QCheckBox>(kMaskBoxes[bit]); }
    // State boxes are named by their bit number and need no name table as the mask boxes do.
    QCheckBox *state_box(int bit) const { return form_child<QCheckBox>(QStringLiteral("State%1_checkBox").arg(bit)); }
    QCheckBox *enable_box() const { return child<QCheckBox>("IrqEnable_checkBox"); }
    QCheckBox *polarity_box() const { return child<QCheckBox>("TtlIrqPolarity_checkBox"); }
    QLabel *counter_label() const { return child<QLabel>("IrqCounter_label"); }
    // Counts the callback's log lines for card 0 only, which is the card that the counting test
    // uses.
    int callback_lines() const { return warnings().filter(QStringLiteral("test_irq_process 0")).size(); }
};

// Supplies main() with the Qt application that widgets need. The class is declared in a source
// file, so its moc output has to be included below; without it the Q_OBJECT members would be
// undefined at link time.
QTEST_MAIN(InterruptFormTest)
#include "interrupt_form_test.moc"
