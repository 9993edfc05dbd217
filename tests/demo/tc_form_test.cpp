// SPDX-License-Identifier: MIT
// The timer/counter window on the simulated card: its widgets, mode locking,
// the PWM readouts, the setup, start/stop, "SW DEC" and polarity actions as
// they reach the card, the refresh from the card and the running counts.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "DQ76180B.h"
#include "dq76180b/driver.hpp"
#include "dqsim.h"
#include "dq76180bdemo.h"
#include "program_globals.h"
#include "tc_form.h"
#include "window_test_support.h"

namespace {

using dqsim::RegisterAccess;
using dqsim::Window;

// The twelve setting widgets of a channel, in the order of the enabling
// patterns below ('1' enabled, '0' disabled).
const char *const kSettings[] = {
    "TcMode_%1_comboBox",   "TiMode_%1_comboBox",    "ToMode_%1_comboBox",     "Retrigger_%1_comboBox",
    "PresetValue_%1_lineEdit", "PulseWidth_%1_lineEdit", "PwmPeriod_%1_lineEdit", "PwmDuty_%1_lineEdit",
    "TimerSet_%1_pushButton", "CounterSet_%1_pushButton", "PwmSet_%1_pushButton", "SwDec_%1_pushButton",
};
// Each digit stands for the widget at the same place in kSettings, so both must change together.
// Here the first six fields and, at the ninth place, "Timer Set" are enabled; the two PWM fields
// and the other three buttons are not.
const QString kTimerPattern = "111111001000";
const QString kCounterPattern = "111111000100";
// PWM leaves the To mode, retrigger, preset and pulse width fields disabled and opens the period
// and duty fields with "PWM Set".
const QString kPwmPattern = "110000110010";
// With no mode selected, the mode selector itself is the one widget left enabled, so that a mode
// can still be chosen.
const QString kNoModePattern = "100000000000";
const QString kLockedPattern = "000000000000";
const QString kLockedCounterPattern = "000000000001";  // "SW DEC" while a counter runs

// The initial PWM fields "65535" and "32767" on the 33 MHz clock.
const QString kInitialPeriodReadout = "PWM Period: f=503Hz, T=1.98807ms";
// The frequency is cut to whole hertz first and the time is worked out from that: 33000000 / 32767
// = 1007.1 becomes 1007, and 1000 / 1007 gives 0.99305 ms. Dividing the field by the clock
// directly would give 0.99294 ms instead.
const QString kInitialDutyReadout = "PWM Duty: f=1007Hz, T=0.99305ms";

// The channels' register blocks lie 32 bytes apart, so offset 18 of channel 1 is 32 * 1 + 18 = 50.
uint16_t tc_offset(int channel, uint16_t offset) { return static_cast<uint16_t>(32 * channel + offset); }

// Sets the register in the simulator directly, as if the card had changed by itself, without going
// through the library.
void poke_word(uint16_t offset, uint16_t value) { dqsim::poke(0, Window::Base, 2, offset, value); }
uint16_t peek_word(uint16_t offset) { return dqsim::peek(0, Window::Base, 2, offset); }

// Expected writes are built as the same text that describe() gives for the logged ones, so they
// can be compared as string lists and a mismatch is readable in the test output.
QString word_write(uint16_t offset, uint16_t value) {
    return QString::fromStdString(dqsim::describe(RegisterAccess{true, Window::Base, 2, offset, value, 0}));
}
// Word writes to registers of a channel's block, given by their offsets in it.
QStringList block_writes(int channel, std::initializer_list<std::pair<uint16_t, uint16_t>> writes) {
    QStringList described;
    // The order given is kept, so a comparison with register_writes() checks the sequence of the
    // writes as well as their values.
    for (const auto &write : writes) described << word_write(tc_offset(channel, write.first), write.second);
    return described;
}
// Same as word_write() but one byte wide. The width is part of the access, so a byte write and a
// word write to one offset do not compare equal.
QString byte_write(uint16_t offset, uint16_t value) {
    return QString::fromStdString(dqsim::describe(RegisterAccess{true, Window::Base, 1, offset, value, 0}));
}

// The register writes of the log, oldest first.
QStringList register_writes() {
    QStringList writes;
    // Reads are left out, so the window's polling of the count does not disturb a comparison of
    // writes.
    for (const RegisterAccess &access : dqsim::register_accesses())
        if (access.write) writes << QString::fromStdString(dqsim::describe(access));
    return writes;
}

// The order matters: the setup test uses the value as an index into its array of button names.
enum class SetupButton { Timer, Counter, Pwm };

// The numbers are selector positions, not register codes: to_index 3 picks "4: TOGGLE", which
// reaches the card as 4. An empty period or duty means that the field keeps its initial text.
struct Fields {
    int mode_index;
    int ti_index, to_index, retrigger_index;
    QString preset, pulse_width, period, duty;
};

}  // namespace

// Test data columns can hold just those types that Qt's meta-type system knows, and the macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(SetupButton)
Q_DECLARE_METATYPE(Fields)

class TcFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The linker may drop resources that sit in a static library unless something refers to
        // them. The macro must not be used inside a namespace, which holds for this class.
        Q_INIT_RESOURCE(res);
        demotest::WarningLog::install();
    }

    // Runs before each test function and each data row, so no row sees the registers, warnings or
    // global status that an earlier one left.
    void init() {
        warnings().clear();
        dqsim::reset();
        CardID = 0;
        Status = 0;
    }

    // The windows go first: a shown form polls the card from a timer, and that timer has to be
    // gone before the library is closed.
    void cleanup() {
        form_.reset();
        main_.reset();
        DQ76180B_close();
    }

    void widgets_have_their_names_texts_and_initial_state() {
        // The form is not shown here, because its first show reads the card and would fill in
        // fields such as the preset, which are still empty now.
        start_form(false);
        QCOMPARE(form_->objectName(), QStringLiteral("TC_Form"));
        QCOMPARE(form_->windowTitle(), QStringLiteral("TC Mode"));
        QCOMPARE(form_->size(), QSize(983, 672));
        QCOMPARE(form_->font().pointSize(), 12);
        QVERIFY(form_->font().bold());

        struct Text {
            const char *name;
            const char *text;
        };
        // The %1 in a name stands for the channel, so each entry is checked once in either group.
        const Text texts[] = {
            {"TiGatePolarity_%1_checkBox", "Ti Gate Polarity"}, {"TiInputPolarity_%1_checkBox", "Ti Input Polarity"},
            {"ToPolarity_%1_checkBox", "To Polarity"},          {"TiMode_%1_label", "Ti Mode:"},
            {"ToMode_%1_label", "To Mode:"},                    {"Retrigger_%1_label", "Retrigger:"},
            {"CurrentCounter_%1_label", "Current counter"},     {"CurrentCounterValue_%1_label", "0"},
            {"PresetValue_%1_label", "Preset Value:"},          {"PresetValue_%1_lineEdit", ""},
            {"us0_%1_label", "us"},                             {"PulseWidth_%1_label", "Pulse Width:"},
            {"PulseWidth_%1_lineEdit", ""},                     {"us1_%1_label", "us"},
            {"Note_%1_label", "Note: CLR pin will become toggle mode."},
            {"PwmPeriod_%1_label", "PWM Period:"},              {"PwmPeriod_%1_lineEdit", "65535"},
            {"PwmPeriodHz_%1_label", "PWM Period:"},            {"PwmDuty_%1_label", "PWM Duty:"},
            {"PwmDuty_%1_lineEdit", "32767"},                   {"PwmDutyHz_%1_label", "PWM Duty:"},
            {"SwDec_%1_pushButton", "SW DEC"},                  {"TimerSet_%1_pushButton", "Timer Set"},
            {"CounterSet_%1_pushButton", "Counter Set"},        {"PwmSet_%1_pushButton", "PWM Set"},
            {"TcControl_%1_pushButton", "TC Control"},
        };
        struct Items {
            const char *name;
            QStringList items;
        };
        // In the To mode list the code and the position part ways: "4: TOGGLE" is the fourth item,
        // at index 3.
        const Items selectors[] = {
            {"TcMode_%1_comboBox", {"0: Timer", "1: Counter", "2: PWM"}},
            {"TiMode_%1_comboBox", {"0: NO GATE", "1: GATED", "2: EDGE_START"}},
            {"ToMode_%1_comboBox", {"0: NO OUT", "1: PULSE", "2: LEVEL", "4: TOGGLE"}},
            {"Retrigger_%1_comboBox", {"0: one cycle", "1: auto reload"}},
        };
        for (int channel = 0; channel < 2; ++channel) {
            auto *group = widget<QGroupBox>(QStringLiteral("TC%1_groupBox").arg(channel));
            QCOMPARE(group->title(), QStringLiteral("TC %1").arg(channel));
            QCOMPARE(group->size(), QSize(471, 651));
            for (const Text &t : texts) {
                // The table mixes labels, fields and buttons, so the lookup goes by the common
                // base class and the casts below pick the way to read the text.
                QWidget *found = widget<QWidget>(name(t.name, channel));
                QCOMPARE(found->parentWidget(), static_cast<QWidget *>(group));
                QString text;
                if (auto *label = qobject_cast<QLabel *>(found)) text = label->text();
                if (auto *edit = qobject_cast<QLineEdit *>(found)) text = edit->text();
                // Check boxes and push buttons share this base class, so one cast serves both. A
                // widget matches at most one of the three casts.
                if (auto *button = qobject_cast<QAbstractButton *>(found)) text = button->text();
                QCOMPARE(text, QString::fromUtf8(t.text));
                if (auto *box = qobject_cast<QCheckBox *>(found)) QVERIFY(!box->isChecked());
            }
            for (const Items &s : selectors) {
                auto *selector = widget<QComboBox>(name(s.name, channel));
                QStringList items;
                for (int index = 0; index < selector->count(); ++index) items << selector->itemText(index);
                QCOMPARE(items, s.items);
                QCOMPARE(selector->currentIndex(), 0);
            }
            QVERIFY(button("TcControl_%1_pushButton", channel)->isCheckable());
            QVERIFY(!button("TcControl_%1_pushButton", channel)->isChecked());
            QVERIFY(edit("PresetValue_%1_lineEdit", channel)->alignment().testFlag(Qt::AlignRight));
            QCOMPARE(edit("PwmDuty_%1_lineEdit", channel)->font().family(), QStringLiteral("DejaVu Sans"));
            QCOMPARE(label("CurrentCounterValue_%1_label", channel)->font().pointSize(), 14);
            QCOMPARE(label("CurrentCounter_%1_label", channel)->font().pointSize(), 11);
        }
        // Two groups side by side, channel 0 on the left.
        QVERIFY(widget<QGroupBox>("TC0_groupBox")->geometry().right() <
                widget<QGroupBox>("TC1_groupBox")->geometry().left());
    }

    void colours_follow_the_form_data() {
        QTest::addColumn<QString>("object");
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("colour");
        // Palette roles travel through the data table as plain integers and are turned back into
        // roles where the colour is looked up.
        const int window = QPalette::Window, text = QPalette::WindowText;
        QTest::newRow("window") << "TC_Form" << window << QColor(65, 65, 65);
        QTest::newRow("window text") << "TC_Form" << text << QColor(255, 255, 255);
        QTest::newRow("TC 0") << "TC0_groupBox" << window << QColor(255, 223, 220);
        QTest::newRow("TC 1") << "TC1_groupBox" << window << QColor(220, 255, 223);
        QTest::newRow("TC 1 text") << "TC1_groupBox" << text << QColor(0, 0, 0);
        QTest::newRow("count") << "CurrentCounterValue_0_label" << text << QColor(255, 255, 0);
        QTest::newRow("count background") << "CurrentCounterValue_1_label" << window << QColor(0, 0, 0);
        QTest::newRow("count caption") << "CurrentCounter_1_label" << text << QColor(255, 255, 0);
        QTest::newRow("note") << "Note_1_label" << text << QColor(255, 0, 0);
        QTest::newRow("unit") << "us1_0_label" << text << QColor(0, 85, 0);
    }
    void colours_follow_the_form() {
        QFETCH(QString, object);
        QFETCH(int, role);
        QFETCH(QColor, colour);
        start_form(false);
        // findChild() searches the descendants of the form and not the form itself, so the form's
        // own name needs this case.
        QWidget *found = object == "TC_Form" ? form_.get() : widget<QWidget>(object);
        QCOMPARE(found->palette().color(QPalette::ColorRole(role)), colour);
        // A child widget does not paint its Window colour unless it fills its background, so the
        // palette entry alone would not show that the colour is visible.
        if (role == QPalette::Window) QVERIFY(found->autoFillBackground());
    }

    void before_the_first_show_everything_but_sw_dec_is_enabled() {
        start_form(false);
        // This covers all descendants, the groups included. It describes the state before the
        // locking code has run, which the first show changes.
        for (QWidget *child : form_->findChildren<QWidget *>())
            QCOMPARE(child->isEnabled(), !child->objectName().startsWith("SwDec_"));
        // start_form() clears the log before it makes the form, so an empty log means that the
        // constructor leaves the card alone.
        QVERIFY(dqsim::requests().empty());
    }

    void mode_locking_follows_the_mode_selector_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("index");  // -2: object_lock
        QTest::addColumn<QString>("enabled");
        for (int channel = 0; channel < 2; ++channel) {
            // The channel number goes into the row's name to keep the names of the ten rows
            // distinct.
            const QByteArray c = QByteArray::number(channel);
            QTest::newRow(("timer, " + c).constData()) << channel << 0 << kTimerPattern;
            QTest::newRow(("counter, " + c).constData()) << channel << 1 << kCounterPattern;
            QTest::newRow(("PWM, " + c).constData()) << channel << 2 << kPwmPattern;
            QTest::newRow(("no item, " + c).constData()) << channel << -1 << kNoModePattern;
            QTest::newRow(("object_lock, " + c).constData()) << channel << -2 << kLockedPattern;
        }
    }
    void mode_locking_follows_the_mode_selector() {
        QFETCH(int, channel);
        QFETCH(int, index);
        QFETCH(QString, enabled);
        start_form();
        QCOMPARE(pattern(0), kTimerPattern);  // the first show locks both channels
        QCOMPARE(pattern(1), kTimerPattern);
        // The other channel is put into counter mode, which differs from the timer mode it starts
        // in, so a lock applied to the wrong channel would show in its pattern.
        const int other = 1 - channel;
        combo("TcMode_%1_comboBox", other)->setCurrentIndex(1);
        // A selector reports a change only when its index really changes. Going through PWM to
        // counter makes the timer row a real change from 1 to 0, and gives the counter row its
        // change here, since setting index 1 again below does nothing.
        combo("TcMode_%1_comboBox", channel)->setCurrentIndex(2);
        combo("TcMode_%1_comboBox", channel)->setCurrentIndex(1);
        dqsim::clear_requests();

        if (index == -2)
            form_->object_lock(channel);
        else
            combo("TcMode_%1_comboBox", channel)->setCurrentIndex(index);
        QCOMPARE(pattern(channel), enabled);
        QCOMPARE(pattern(other), kCounterPattern);
        // These four stay usable in each row, even after object_lock(), because a running channel
        // must still be stoppable and its polarity adjustable.
        for (const char *never_locked : {"TiGatePolarity_%1_checkBox", "TiInputPolarity_%1_checkBox",
                                         "ToPolarity_%1_checkBox", "TcControl_%1_pushButton"})
            QVERIFY(widget<QWidget>(name(never_locked, channel))->isEnabled());
        QVERIFY(dqsim::requests().empty());  // locking is the window's own business
    }

    // A row types into one field and expects a new readout for that field alone. For example, 33
    // gives 33000000 / 33 = 1000000 Hz and 1000 / 1000000 = 0.00100 ms.
    void pwm_readouts_show_frequency_and_time_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("duty_field");  // else the period field
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("period_readout");
        QTest::addColumn<QString>("duty_readout");
        QTest::newRow("period 33") << 0 << false << "33" << "PWM Period: f=1000000Hz, T=0.00100ms"
                                   << kInitialDutyReadout;
        QTest::newRow("duty 330000") << 1 << true << "330000" << kInitialPeriodReadout
                                     << "PWM Duty: f=100Hz, T=10.00000ms";
        // Text that gives no usable divisor, such as nothing, 0 or letters, leaves the readout as
        // it last was instead of clearing it.
        QTest::newRow("empty duty") << 0 << true << "" << kInitialPeriodReadout << kInitialDutyReadout;
        QTest::newRow("duty 0") << 1 << true << "0" << kInitialPeriodReadout << kInitialDutyReadout;
        QTest::newRow("period abc") << 0 << false << "abc" << kInitialPeriodReadout << kInitialDutyReadout;
        // 33000000 / 40000000 is below one and is cut to 0 Hz, so the time, 1000 / 0 in floating
        // point, prints as inf.
        QTest::newRow("period 40000000") << 1 << false << "40000000" << "PWM Period: f=0Hz, T=infms"
                                         << kInitialDutyReadout;
        // The sign is carried through both steps: -33 gives -1000000 Hz and so -0.00100 ms.
        QTest::newRow("negative period") << 0 << false << "-33" << "PWM Period: f=-1000000Hz, T=-0.00100ms"
                                         << kInitialDutyReadout;
    }
    void pwm_readouts_show_frequency_and_time() {
        QFETCH(int, channel);
        QFETCH(bool, duty_field);
        QFETCH(QString, typed);
        QFETCH(QString, period_readout);
        QFETCH(QString, duty_readout);
        start_form(false);
        // Before the first show the label holds its bare caption. The show adds the figures, for
        // both channels, as the loop below checks.
        QCOMPARE(label("PwmPeriodHz_%1_label", channel)->text(), QStringLiteral("PWM Period:"));
        form_->show();
        for (int c = 0; c < 2; ++c) {
            QCOMPARE(label("PwmPeriodHz_%1_label", c)->text(), kInitialPeriodReadout);
            QCOMPARE(label("PwmDutyHz_%1_label", c)->text(), kInitialDutyReadout);
        }
        combo("TcMode_%1_comboBox", channel)->setCurrentIndex(2);  // the PWM fields can be typed in
        dqsim::clear_requests();

        type_into(edit(duty_field ? "PwmDuty_%1_lineEdit" : "PwmPeriod_%1_lineEdit", channel), typed);
        QCOMPARE(label("PwmPeriodHz_%1_label", channel)->text(), period_readout);
        QCOMPARE(label("PwmDutyHz_%1_label", channel)->text(), duty_readout);
        // The readouts of the other channel must not move, which would happen if a handler picked
        // its labels by the wrong channel number.
        QCOMPARE(label("PwmPeriodHz_%1_label", 1 - channel)->text(), kInitialPeriodReadout);
        QCOMPARE(label("PwmDutyHz_%1_label", 1 - channel)->text(), kInitialDutyReadout);
        QVERIFY(dqsim::requests().empty());
    }

    void setup_buttons_write_the_fields_to_the_card_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<SetupButton>("button");
        QTest::addColumn<Fields>("fields");
        // The setup writes go out in a fixed order: mode, To mode, Ti mode, retrigger, high word
        // of the preset, low word, offset 16, pulse width. In the first row 100000 is 0x186a0, so
        // 1 goes to offset 12 and 0x86a0 to offset 10.
        QTest::addColumn<QStringList>("writes");
        // Writes as (offset in the channel's block, value).
        QTest::newRow("Counter Set, toggle output")
            << 0 << SetupButton::Counter << Fields{1, 1, 3, 1, "100000", "250", "", ""}
            << block_writes(0, {{2, 1}, {6, 4}, {4, 1}, {8, 1}, {12, 1}, {10, 0x86a0}, {16, 1}, {18, 250}});
        // A preset that is not a number and an empty pulse width are both written as 0. Offset 2
        // of channel 1 is offset 34 on the card.
        QTest::newRow("Timer Set, level output, preset abc")
            << 1 << SetupButton::Timer << Fields{0, 2, 2, 0, "abc", "", "", ""}
            << block_writes(1, {{2, 0}, {6, 2}, {4, 2}, {8, 0}, {12, 0}, {10, 0}, {16, 1}, {18, 0}});
        // Every preset the window shows can be written back, up to 2^32 - 1;
        // the pulse width register takes the low 16 bits.
        QTest::newRow("Timer Set, preset above 2^31")
            << 0 << SetupButton::Timer << Fields{0, 0, 1, 1, "3000000000", "70000", "", ""}
            << block_writes(0, {{2, 0}, {6, 1}, {4, 0}, {8, 1}, {12, 0xb2d0}, {10, 0x5e00}, {16, 1}, {18, 4464}});
        // Negative numbers are written in two's complement: -2 is 0xfffffffe, split into 0xffff
        // and 0xfffe, and the pulse width -1 becomes 0xffff.
        QTest::newRow("Counter Set, negative preset")
            << 1 << SetupButton::Counter << Fields{1, 0, 0, 0, "-2", "-1", "", ""}
            << block_writes(1, {{2, 1}, {6, 0}, {4, 0}, {8, 0}, {12, 0xffff}, {10, 0xfffe}, {16, 1}, {18, 0xffff}});
        // PWM setups end with TTL port 1 made an output.
        QTest::newRow("PWM Set, period of more than 16 bits")
            << 0 << SetupButton::Pwm << Fields{2, 1, 0, 0, "", "", "40000000", "32767"}
            << block_writes(0, {{12, 23040}, {10, 0x7fff}, {2, 4}, {6, 4}, {4, 1}, {8, 1}, {16, 1}}) + QStringList{byte_write(6, 1)};
        // A PWM setup has its own order: period to offset 12, duty to offset 10, then the modes.
        // The selector's index 2 is written as mode code 4, and To mode 4 and retrigger 1 are
        // written whatever those selectors show, here index 0 for both. In the row above, 40000000
        // keeps its low 16 bits, 23040.
        QTest::newRow("PWM Set, channel 1")
            << 1 << SetupButton::Pwm << Fields{2, 2, 0, 0, "", "", "65535", "32767"}
            << block_writes(1, {{12, 0xffff}, {10, 0x7fff}, {2, 4}, {6, 4}, {4, 2}, {8, 1}, {16, 1}}) + QStringList{byte_write(6, 1)};
    }
    void setup_buttons_write_the_fields_to_the_card() {
        QFETCH(int, channel);
        QFETCH(SetupButton, button);
        QFETCH(Fields, fields);
        QFETCH(QStringList, writes);
        start_form();
        // The mode comes first because it decides which of the three setup buttons is enabled, and
        // a click on a disabled button does nothing.
        combo("TcMode_%1_comboBox", channel)->setCurrentIndex(fields.mode_index);
        combo("TiMode_%1_comboBox", channel)->setCurrentIndex(fields.ti_index);
        combo("ToMode_%1_comboBox", channel)->setCurrentIndex(fields.to_index);
        combo("Retrigger_%1_comboBox", channel)->setCurrentIndex(fields.retrigger_index);
        edit("PresetValue_%1_lineEdit", channel)->setText(fields.preset);
        edit("PulseWidth_%1_lineEdit", channel)->setText(fields.pulse_width);
        // An empty entry leaves the initial 65535 or 32767 alone rather than blanking the field.
        if (!fields.period.isEmpty()) edit("PwmPeriod_%1_lineEdit", channel)->setText(fields.period);
        if (!fields.duty.isEmpty()) edit("PwmDuty_%1_lineEdit", channel)->setText(fields.duty);
        // Starting from a value that no successful call leaves makes the check for 0 below
        // meaningful.
        Status = -1;
        dqsim::clear_requests();

        const char *names[] = {"TimerSet_%1_pushButton", "CounterSet_%1_pushButton", "PwmSet_%1_pushButton"};
        // The fetched column is also called button and hides the member function, hence the
        // explicit this. The value is an index into the names above, in the order of the
        // enumeration.
        QTest::mouseClick(this->button(names[static_cast<int>(button)], channel), Qt::LeftButton);
        QCOMPARE(register_writes(), writes);
        QCOMPARE(Status, 0);
    }

    void a_blank_selector_writes_its_first_code() {
        start_form();
        // Poked after the show, so the window has not read it. The 8 expected at offset 6 is To
        // mode code 0 combined with the bit that the card already held.
        poke_word(6, 0x0008);  // the To polarity bit stays as it was
        combo("ToMode_%1_comboBox", 0)->setCurrentIndex(-1);
        combo("TiMode_%1_comboBox", 0)->setCurrentIndex(-1);
        combo("Retrigger_%1_comboBox", 0)->setCurrentIndex(-1);
        dqsim::clear_requests();
        QTest::mouseClick(button("TimerSet_%1_pushButton", 0), Qt::LeftButton);
        // mid(1, 3) skips the mode write and takes the next three: To mode, Ti mode and retrigger.
        // An index of -1 counts as code 0 in each.
        QCOMPARE(register_writes().mid(1, 3), (QStringList{word_write(6, 8), word_write(4, 0), word_write(8, 0)}));
    }

    void refresh_shows_the_card_data() {
        QTest::addColumn<int>("mode_code");  // of channel 1
        QTest::addColumn<int>("mode_index");
        QTest::addColumn<QString>("enabled");
        QTest::newRow("timer") << 0 << 0 << kTimerPattern;
        QTest::newRow("counter") << 1 << 1 << kCounterPattern;
        // The card's code and the selector's index differ for PWM: code 4 shows as item 2, while
        // code 2 itself matches no item in the last row, although that item's text begins with
        // "2".
        QTest::newRow("PWM") << 4 << 2 << kPwmPattern;
        QTest::newRow("quadrature") << 8 << -1 << kNoModePattern;
        QTest::newRow("after SW DEC") << 3 << -1 << kNoModePattern;
        QTest::newRow("code 2 is not PWM") << 2 << -1 << kNoModePattern;
    }
    void refresh_shows_the_card() {
        QFETCH(int, mode_code);
        QFETCH(int, mode_index);
        QFETCH(QString, enabled);
        // The library is started here and not through start_form(), because the registers have to
        // be prepared before the form is made and first shown.
        QCOMPARE(DQ76180B_initial(), 0);
        // This has to come before the loop below, which sets the control register and makes the
        // channel run.
        QCOMPARE(DQ76180B_TC_set(0, 0, 6, 123456), 0);  // the count, on a stopped channel
        // Channel 0: a counter that runs, with every field set.
        const uint16_t channel0[][2] = {{0, 1},  {2, 1},       {4, 0x000e},  {6, 0x000c},
                                        {8, 1},  {12, 0xb2d0}, {10, 0x5e00}, {18, 500}};
        // The input value 0x000e is Ti mode 2 plus the polarity bits 4 and 8, and the output value
        // 0x000c is To mode 4 plus polarity bit 8. The preset words 0xb2d0 and 0x5e00 make
        // 3000000000.
        for (const auto &reg : channel0) poke_word(reg[0], reg[1]);
        // Channel 1: stopped, in the mode of the row, with a To mode that has no item.
        poke_word(tc_offset(1, 2), static_cast<uint16_t>(mode_code));
        // The To mode part is 3, for which the selector has no item, and polarity bit 8 is clear,
        // so the box has to stay unchecked.
        poke_word(tc_offset(1, 6), 0x0003);
        dqsim::clear_requests();

        // open_form() and not start_form(), which would start the library a second time.
        open_form();
        QVERIFY(button("TcControl_%1_pushButton", 0)->isChecked());
        QCOMPARE(button("TcControl_%1_pushButton", 0)->text(), QStringLiteral("Control Off"));
        QCOMPARE(combo("TcMode_%1_comboBox", 0)->currentIndex(), 1);
        QCOMPARE(combo("TiMode_%1_comboBox", 0)->currentIndex(), 2);
        QCOMPARE(combo("ToMode_%1_comboBox", 0)->currentText(), QStringLiteral("4: TOGGLE"));
        QCOMPARE(combo("Retrigger_%1_comboBox", 0)->currentIndex(), 1);
        // The preset needs all 32 bits without a sign: read as a signed number, the same words
        // would show as -1294967296.
        QCOMPARE(edit("PresetValue_%1_lineEdit", 0)->text(), QStringLiteral("3000000000"));
        QCOMPARE(edit("PulseWidth_%1_lineEdit", 0)->text(), QStringLiteral("500"));
        QCOMPARE(label("CurrentCounterValue_%1_label", 0)->text(), QStringLiteral("123456"));
        for (const char *box : {"TiGatePolarity_%1_checkBox", "TiInputPolarity_%1_checkBox", "ToPolarity_%1_checkBox"}) {
            QVERIFY(check(box, 0)->isChecked());
            QVERIFY(!check(box, 1)->isChecked());
        }
        // A running channel stays locked, with "SW DEC" for its counter.
        QCOMPARE(pattern(0), kLockedCounterPattern);
        // The refresh writes nothing but the start of the channel that runs.
        QCOMPARE(register_writes(), QStringList{word_write(0, 1)});

        QVERIFY(!button("TcControl_%1_pushButton", 1)->isChecked());
        QCOMPARE(button("TcControl_%1_pushButton", 1)->text(), QStringLiteral("Control On"));
        QCOMPARE(combo("TcMode_%1_comboBox", 1)->currentIndex(), mode_index);
        // An unknown To mode leaves the selector blank instead of showing a neighbouring item that
        // the card does not have set.
        QCOMPARE(combo("ToMode_%1_comboBox", 1)->currentIndex(), -1);
        QCOMPARE(pattern(1), enabled);
        QCOMPARE(Status, 0);
    }

    void a_failed_read_leaves_its_field_and_does_not_stop_the_channel() {
        start_form();
        QTest::mouseClick(button("TcControl_%1_pushButton", 0), Qt::LeftButton);
        QCOMPARE(peek_word(0), uint16_t(1));
        // Closing ends the polling and makes the next show read the card again, so the failures
        // set up below meet that refresh.
        form_->close();
        poke_word(18, 77);
        // Without a control value the window cannot tell whether the channel runs. It must keep
        // the button as it was and write nothing, since writing a 0 would stop a channel that is
        // running.
        dqsim::inject(dqsim::Failure{dq76180b::cmd::kWordRead, 0});  // the control register of channel 0
        dqsim::inject(dqsim::Failure{dq76180b::cmd::kWordRead, 4});  // its input control register
        dqsim::clear_requests();

        form_->show();
        QVERIFY(button("TcControl_%1_pushButton", 0)->isChecked());
        QCOMPARE(peek_word(0), uint16_t(1));
        QVERIFY(register_writes().isEmpty());
        // The mode selector still stands at timer, so the running channel shows the fully locked
        // pattern, without "SW DEC".
        QCOMPARE(pattern(0), kLockedPattern);
        QCOMPARE(edit("PulseWidth_%1_lineEdit", 0)->text(), QStringLiteral("77"));  // the reads go on
    }

    void tc_control_starts_and_stops_the_channel_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("mode_index");
        QTest::addColumn<QString>("stopped");
        QTest::addColumn<QString>("running");
        // The two patterns are those expected before the start and after the stop, and while the
        // channel runs. They differ by mode because "SW DEC" is offered for a running counter and
        // not for a timer or PWM.
        QTest::newRow("timer") << 0 << 0 << kTimerPattern << kLockedPattern;
        QTest::newRow("counter") << 1 << 1 << kCounterPattern << kLockedCounterPattern;
        QTest::newRow("PWM") << 0 << 2 << kPwmPattern << kLockedPattern;
    }
    void tc_control_starts_and_stops_the_channel() {
        QFETCH(int, channel);
        QFETCH(int, mode_index);
        QFETCH(QString, stopped);
        QFETCH(QString, running);
        start_form();
        combo("TcMode_%1_comboBox", channel)->setCurrentIndex(mode_index);
        QPushButton *control = button("TcControl_%1_pushButton", channel);
        const uint16_t control_register = tc_offset(channel, 0), mode_register = tc_offset(channel, 2);
        dqsim::clear_requests();

        QTest::mouseClick(control, Qt::LeftButton);
        QVERIFY(control->isChecked());
        // The text names what the next click will do, so a running channel offers "Control Off".
        QCOMPARE(control->text(), QStringLiteral("Control Off"));
        QCOMPARE(register_writes(), QStringList{word_write(control_register, 1)});
        QCOMPARE(pattern(channel), running);
        // The other channel was left in timer mode and must stay unlocked.
        QCOMPARE(pattern(1 - channel), kTimerPattern);
        QCOMPARE(Status, 0);

        QPushButton *sw_dec = button("SwDec_%1_pushButton", channel);
        // Of the three rows, the counter row alone gets in here, as the running patterns show. The
        // click writes code 3 to the mode register and touches nothing else.
        if (sw_dec->isEnabled()) {
            dqsim::clear_requests();
            QTest::mouseClick(sw_dec, Qt::LeftButton);
            QCOMPARE(register_writes(), QStringList{word_write(mode_register, 3)});
            QCOMPARE(Status, 0);
        }

        dqsim::clear_requests();
        QTest::mouseClick(control, Qt::LeftButton);
        QVERIFY(!control->isChecked());
        QCOMPARE(control->text(), QStringLiteral("Control On"));
        QCOMPARE(register_writes(), QStringList{word_write(control_register, 0)});
        // The pattern of the selected mode comes back, in the counter row even though "SW DEC" has
        // written 3 to the mode register since.
        QCOMPARE(pattern(channel), stopped);
    }

    void polarity_boxes_write_only_their_bit_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("offset");  // in the channel's block
        QTest::addColumn<int>("bit");
        // The two Ti polarity bits share the register at offset 4 with the Ti mode, and the To
        // polarity bit shares offset 6 with the To mode, so a write has to keep the rest of the
        // word.
        QTest::newRow("Ti gate, 0") << "TiGatePolarity_%1_checkBox" << 0 << 4 << 0x4;
        QTest::newRow("Ti input, 1") << "TiInputPolarity_%1_checkBox" << 1 << 4 << 0x8;
        QTest::newRow("To, 0") << "ToPolarity_%1_checkBox" << 0 << 6 << 0x8;
        QTest::newRow("To, 1") << "ToPolarity_%1_checkBox" << 1 << 6 << 0x8;
    }
    void polarity_boxes_write_only_their_bit() {
        QFETCH(QString, box);
        QFETCH(int, channel);
        QFETCH(int, offset);
        QFETCH(int, bit);
        const uint16_t reg = tc_offset(channel, static_cast<uint16_t>(offset));
        // The other bits are a mix of ones and zeros, so losing any of the ones would show. For
        // the Ti gate row the register goes from 0x1231 to 0x1235 and back.
        const uint16_t others = 0x1231 & ~bit;
        poke_word(reg, others);
        start_form();
        QCheckBox *check_box = check(box.toLatin1().constData(), channel);
        QVERIFY(!check_box->isChecked());
        form_->object_lock(channel);  // usable while the channel runs too
        dqsim::clear_requests();

        // The click goes near the left edge, on the box itself: a check box reacts on its box and
        // text, and the middle of a wide one may lie beyond both.
        QTest::mouseClick(check_box, Qt::LeftButton, {}, QPoint(8, check_box->height() / 2));
        QVERIFY(check_box->isChecked());
        QCOMPARE(register_writes(), QStringList{word_write(reg, static_cast<uint16_t>(others | bit))});
        QCOMPARE(Status, 0);
        dqsim::clear_requests();
        QTest::mouseClick(check_box, Qt::LeftButton, {}, QPoint(8, check_box->height() / 2));
        QVERIFY(!check_box->isChecked());
        // Clearing the box must bring back exactly the starting word, with just the one bit taken
        // away.
        QCOMPARE(register_writes(), QStringList{word_write(reg, others)});

        // A refresh that changes the box writes nothing.
        form_->close();
        // The form was closed just before, so the next show reads this value. The box then changes
        // by program and not by a click, and must not send the bit back to the card.
        poke_word(reg, static_cast<uint16_t>(others | bit));
        dqsim::clear_requests();
        form_->show();
        QVERIFY(check_box->isChecked());
        QVERIFY(register_writes().isEmpty());
    }

    void closing_stops_every_call_until_the_next_show() {
        start_form();
        QCOMPARE(warnings().count("showEvent"), 1);
        dqsim::clear_requests();
        // The wait runs the event loop, without which the timer behind the poll would not fire.
        QTRY_VERIFY(!dqsim::requests().empty());  // the count poll
        QCOMPARE(demotest::timer_periods(form_.get()), QList<int>{100});

        form_->close();
        QVERIFY(!form_->isVisible());
        // The timer itself is checked, because an empty request log could also mean that too
        // little time had passed.
        QCOMPARE(demotest::timer_periods(form_.get()), QList<int>{});  // the poll is gone

        // These changes are made while the window is closed, so they can reach its fields only
        // through the reading done at the next show.
        poke_word(tc_offset(1, 18), 900);
        QCOMPARE(DQ76180B_TC_set(0, 1, 6, 42), 0);
        form_->show();
        QCOMPARE(warnings().count("showEvent"), 2);
        QCOMPARE(edit("PulseWidth_%1_lineEdit", 1)->text(), QStringLiteral("900"));
        QCOMPARE(label("CurrentCounterValue_%1_label", 1)->text(), QStringLiteral("42"));
        dqsim::clear_requests();
        QTRY_VERIFY(!dqsim::requests().empty());

        // Shown again without a close (restored from a minimised state): only
        // the diagnostic line.
        form_->hide();
        // A hide is not a close, so the next show does not read the card: 901 stays unseen and the
        // field goes on showing 900.
        poke_word(tc_offset(1, 18), 901);
        dqsim::clear_requests();
        form_->show();
        QCOMPARE(warnings().count("showEvent"), 3);
        QVERIFY(dqsim::requests().empty());
        QCOMPARE(edit("PulseWidth_%1_lineEdit", 1)->text(), QStringLiteral("900"));
    }

    void the_main_window_shows_it_from_the_tc_action_and_closing_hides_it() {
        main_.reset(new dq76180bdemo);
        main_->show();
        QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
        TC_Form *tc = nullptr;
        // The tool window has no parent, as checked below, so findChild() on the main window would
        // not reach it.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<TC_Form *>(top)) tc = found;
        QVERIFY(tc != nullptr);
        QVERIFY(!tc->isVisible());
        QCOMPARE(tc->parentWidget(), static_cast<QWidget *>(nullptr));
        // The flags are masked before the comparison because Qt may have added others of its own.
        QVERIFY((tc->windowFlags() & dq76180bdemo::kToolWindowFlags) == dq76180bdemo::kToolWindowFlags);

        main_->findChild<QAction *>("actionTC")->trigger();
        QVERIFY(tc->isVisible());
        QCOMPARE(warnings().count("showEvent"), 1);
        tc->close();
        QVERIFY(!tc->isVisible());
        // Closing the tool window must leave the main window open, and the same action then shows
        // the same object again, as the second "showEvent" line tells.
        QVERIFY(main_->isVisible());
        main_->findChild<QAction *>("actionTC")->trigger();
        QVERIFY(tc->isVisible());
        QCOMPARE(warnings().count("showEvent"), 2);
    }

    void running_counts_move_and_the_window_is_saved_as_a_picture() {
        start_form();
        // Channel 0: a timer from 0 that reloads; channel 1: the initial PWM.
        edit("PresetValue_%1_lineEdit", 0)->setText("0");
        // With auto reload the channel goes on counting, so its count can be watched throughout
        // the test.
        combo("Retrigger_%1_comboBox", 0)->setCurrentIndex(1);
        QTest::mouseClick(button("TimerSet_%1_pushButton", 0), Qt::LeftButton);
        QTest::mouseClick(button("TcControl_%1_pushButton", 0), Qt::LeftButton);
        combo("TcMode_%1_comboBox", 1)->setCurrentIndex(2);
        QTest::mouseClick(button("PwmSet_%1_pushButton", 1), Qt::LeftButton);
        QTest::mouseClick(button("TcControl_%1_pushButton", 1), Qt::LeftButton);
        QCOMPARE(Status, 0);

        // The argument is in nanoseconds of simulated time: 1.5 seconds pass at once, which a
        // timer counting microseconds sees as 1500000.
        dqsim::advance(1'500'000'000);
        // The label follows the card at the next poll, so the comparison is repeated until it
        // holds. Both sides are evaluated anew at each try.
        QTRY_COMPARE(label("CurrentCounterValue_%1_label", 0)->text(), QString::number(dqsim::tc_count(0, 0)));
        QVERIFY(dqsim::tc_count(0, 0) >= 1'500'000);  // microseconds
        QTRY_COMPARE(label("CurrentCounterValue_%1_label", 1)->text(), QString::number(dqsim::tc_count(0, 1)));

        const QImage picture = form_->grab().toImage();
        // On a scaled display the picture has more pixels than the window has units, so its size
        // is divided by the ratio first.
        QCOMPARE(picture.size() / picture.devicePixelRatio(), form_->size());
        // The directory is a string literal supplied by the build, joined with the file name at
        // compile time.
        const QString path = QStringLiteral(DQ76180B_SCREENSHOT_DIR "/tc_window_running.png");
        QVERIFY(picture.save(path));
        qInfo("timer/counter window picture: %s", qPrintable(path));
        // The window is 983 wide and each group 471, so x = 491 falls in the gap at the middle,
        // where the window's own colour shows.
        QCOMPARE(QColor(picture.pixel(491, 300)), QColor(65, 65, 65));   // between the groups
        QCOMPARE(QColor(picture.pixel(300, 20)), QColor(255, 223, 220));  // beside the title "TC 0"
        QCOMPARE(QColor(picture.pixel(800, 20)), QColor(220, 255, 223));  // beside the title "TC 1"

        const QString before = label("CurrentCounterValue_%1_label", 0)->text();
        // A quarter of a second is 250000 microseconds, so the running count must differ from the
        // text taken just before.
        dqsim::advance(250'000'000);
        QTRY_VERIFY(label("CurrentCounterValue_%1_label", 0)->text() != before);
    }

private:
    // Starts the library on the simulated card and makes the window,
    // shown unless asked otherwise.
    void start_form(bool show = true) {
        // A failed QCOMPARE returns from this helper and not from the test function that called
        // it, which then goes on with form_ still empty.
        QCOMPARE(DQ76180B_initial(), 0);
        // The requests of the library's own start are dropped, so what a test finds in the log
        // comes from the window.
        dqsim::clear_requests();
        open_form(show);
    }
    void open_form(bool show = true) {
        // Made without a parent and with the flags that the main window gives its tool windows. A
        // form from an earlier call is destroyed here.
        form_.reset(new TC_Form(nullptr, dq76180bdemo::kToolWindowFlags));
        if (!show) return;
        form_->show();
        // Tests that click, type or wait for the poll need the window really on screen, not just
        // asked to appear.
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    // Gives the list itself, without the lock, so that init() can clear it. A count("showEvent")
    // matches whole lines, not parts of them.
    static QStringList &warnings() { return demotest::WarningLog::lines(); }
    static QString name(const char *pattern, int channel) { return QString::fromLatin1(pattern).arg(channel); }

    template <typename Widget>
    Widget *widget(const QString &object) const {
        Widget *found = form_->findChild<Widget *>(object);
        // qFatal() ends the program, so callers can use the result without testing it for null. A
        // misspelt name therefore stops the run and does not just fail one test.
        if (found == nullptr) qFatal("the window has no %s", qPrintable(object));
        return found;
    }
    QComboBox *combo(const char *pattern, int channel) const { return widget<QComboBox>(name(pattern, channel)); }
    QLineEdit *edit(const char *pattern, int channel) const { return widget<QLineEdit>(name(pattern, channel)); }
    QLabel *label(const char *pattern, int channel) const { return widget<QLabel>(name(pattern, channel)); }
    QPushButton *button(const char *pattern, int channel) const { return widget<QPushButton>(name(pattern, channel)); }
    QCheckBox *check(const char *pattern, int channel) const { return widget<QCheckBox>(name(pattern, channel)); }

    QString pattern(int channel) const {
        QString enabled;
        // Goes through kSettings in order, which is what makes the result comparable with the
        // patterns at the top.
        for (const char *setting : kSettings) enabled += widget<QWidget>(name(setting, channel))->isEnabled() ? '1' : '0';
        return enabled;
    }

    // What a user does: select the field's text and type over it.
    static void type_into(QLineEdit *field, const QString &text) {
        // With the old text selected, the first key replaces it. Each further key changes the text
        // again, so a readout passes through values such as 3 and 33 on the way to 330000.
        field->selectAll();
        // Typing an empty text would send no key at all and leave the old text, so Backspace
        // removes the selection.
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
        // Checks that the field really took the keys, which it would not do while disabled.
        QCOMPARE(field->text(), text);
    }

    // Empty in the test of the main window, which makes a timer/counter window of its own.
    std::unique_ptr<TC_Form> form_;
    std::unique_ptr<dq76180bdemo> main_;
};

// Widgets need a full QApplication, which this macro creates before it runs the test functions.
QTEST_MAIN(TcFormTest)
#include "tc_form_test.moc"
