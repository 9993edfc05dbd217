// SPDX-License-Identifier: MIT
#include "tc_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimerEvent>

#include <limits>

#include "DQ76180B.h"
#include "card_codes.h"
#include "program_globals.h"
#include "ui_tc_form.h"

namespace {

constexpr int kPollMs = 100;

// Items of DQ76180B_TC_read and DQ76180B_TC_set.
using Item = unsigned char;
constexpr Item item(dq76180b::TcItem item) { return static_cast<Item>(item); }
constexpr Item kControlItem = item(dq76180b::TcItem::control);
constexpr Item kModeItem = item(dq76180b::TcItem::mode);
constexpr Item kTiModeItem = item(dq76180b::TcItem::ti_mode);
constexpr Item kToModeItem = item(dq76180b::TcItem::to_mode);
constexpr Item kRetriggerItem = item(dq76180b::TcItem::retrigger);
constexpr Item kPresetItem = item(dq76180b::TcItem::preset);
constexpr Item kCountItem = item(dq76180b::TcItem::count);
constexpr Item kPulseWidthItem = item(dq76180b::TcItem::pulse_width);

// Written to the mode register by "SW DEC".
constexpr unsigned kSwDecMode = 3;

// The library code of each selector item, by index. A code with no item
// leaves its selector without a current item.
template <int N>
struct Codes {
    unsigned char code[N];

    int index_of(unsigned value) const {
        for (int index = 0; index < N; ++index)
            if (code[index] == value) return index;
        return -1;
    }
    // A selector without a current item counts as its first item, just as a
    // text that does not convert counts as 0: a code outside the table would
    // spill into the polarity bits next to it.
    unsigned char of_index(int index) const { return index >= 0 && index < N ? code[index] : code[0]; }
};
constexpr Codes<3> kModes{{0, 1, 4}};  // timer, counter, PWM
constexpr Codes<3> kTiModes{{0, 1, 2}};
constexpr Codes<4> kToModes{{0, 1, 2, 4}};
constexpr Codes<2> kRetriggers{{0, 1}};

constexpr int kTimerIndex = 0;
constexpr int kCounterIndex = 1;
constexpr int kPwmIndex = 2;

// The setting widgets of one channel, and which of them each mode selector
// index (timer, counter, PWM) leaves enabled.
enum Setting { kTiMode, kToMode, kRetrigger, kPreset, kPulseWidth, kPwmPeriod, kPwmDuty,
               kTimerSet, kCounterSet, kPwmSet, kSwDec, kSettings };
constexpr bool kEnabledByMode[kSettings][3] = {
    //               timer  counter  PWM
    /* kTiMode    */ {true, true, true},
    /* kToMode    */ {true, true, false},
    /* kRetrigger */ {true, true, false},
    /* kPreset    */ {true, true, false},
    /* kPulseWidth*/ {true, true, false},
    /* kPwmPeriod */ {false, false, true},
    /* kPwmDuty   */ {false, false, true},
    /* kTimerSet  */ {true, false, false},
    /* kCounterSet*/ {false, true, false},
    /* kPwmSet    */ {false, false, true},
    /* kSwDec     */ {false, false, false},  // only while a counter runs
};

int to_int(const QString &text) { return text.toInt(); }  // 0 when the text does not convert

// The preset is 32 bits unsigned on the card and is shown so: take back every
// text that the window shows, and negative numbers as their two's complement.
unsigned preset_of(const QString &text) {
    bool converted = false;
    const int value = text.toInt(&converted);
    return converted ? static_cast<unsigned>(value) : text.toUInt();
}

// "<caption> f=<Hz>Hz, T=<ms>ms" for a period or duty of `ticks` PWM clock
// cycles. The frequency is truncated first and the time is its reciprocal;
// a frequency of 0 (more ticks than the clock has in a second) has an
// infinite time.
QString pwm_readout(const char *caption, int ticks) {
    const int hertz = TC_Form::kPwmClockHz / ticks;
    const double milliseconds =
        hertz == 0 ? std::numeric_limits<double>::infinity() : (1.0 / hertz) * 1000.0;
    return QStringLiteral("%1 f=%2Hz, T=%3ms").arg(QLatin1String(caption)).arg(hertz).arg(milliseconds, 0, 'f', 5);
}

unsigned char channel_arg(int channel) { return static_cast<unsigned char>(channel); }

}  // namespace

TC_Form::TC_Form(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags), ui(new Ui_TC_Form) {
    ui->setupUi(this);  // also connects the on_<object>_<signal> slots

    PwmPeriod_lineEdit = {ui->PwmPeriod_0_lineEdit, ui->PwmPeriod_1_lineEdit};
    PwmDuty_lineEdit = {ui->PwmDuty_0_lineEdit, ui->PwmDuty_1_lineEdit};
    PwmPeriodHz_label = {ui->PwmPeriodHz_0_label, ui->PwmPeriodHz_1_label};
    PwmDutyHz_label = {ui->PwmDutyHz_0_label, ui->PwmDutyHz_1_label};
    TcControl_pushButton = {ui->TcControl_0_pushButton, ui->TcControl_1_pushButton};
    TcMode_comboBox = {ui->TcMode_0_comboBox, ui->TcMode_1_comboBox};
    TiMode_comboBox = {ui->TiMode_0_comboBox, ui->TiMode_1_comboBox};
    ToMode_comboBox = {ui->ToMode_0_comboBox, ui->ToMode_1_comboBox};
    Retrigger_comboBox = {ui->Retrigger_0_comboBox, ui->Retrigger_1_comboBox};
    PresetValue_lineEdit = {ui->PresetValue_0_lineEdit, ui->PresetValue_1_lineEdit};
    CurrentCounterValue_label = {ui->CurrentCounterValue_0_label, ui->CurrentCounterValue_1_label};
    PulseWidth_lineEdit = {ui->PulseWidth_0_lineEdit, ui->PulseWidth_1_lineEdit};
    TimerSet_pushButton = {ui->TimerSet_0_pushButton, ui->TimerSet_1_pushButton};
    CounterSet_pushButton = {ui->CounterSet_0_pushButton, ui->CounterSet_1_pushButton};
    PwmSet_pushButton = {ui->PwmSet_0_pushButton, ui->PwmSet_1_pushButton};
    SwDec_pushButton = {ui->SwDec_0_pushButton, ui->SwDec_1_pushButton};
    Polarity_checkBox = {{{ui->TiGatePolarity_0_checkBox, ui->TiInputPolarity_0_checkBox, ui->ToPolarity_0_checkBox},
                          {ui->TiGatePolarity_1_checkBox, ui->TiInputPolarity_1_checkBox, ui->ToPolarity_1_checkBox}}};
}

TC_Form::~TC_Form() = default;

// ---- locking ----

void TC_Form::mode_lock(int channel, int index) {
    QWidget *const settings[kSettings] = {
        TiMode_comboBox[channel],      ToMode_comboBox[channel],    Retrigger_comboBox[channel],
        PresetValue_lineEdit[channel], PulseWidth_lineEdit[channel], PwmPeriod_lineEdit[channel],
        PwmDuty_lineEdit[channel],     TimerSet_pushButton[channel], CounterSet_pushButton[channel],
        PwmSet_pushButton[channel],    SwDec_pushButton[channel]};
    TcMode_comboBox[channel]->setEnabled(true);
    for (QWidget *setting : settings) setting->setEnabled(false);
    if (index < kTimerIndex || index > kPwmIndex) return;  // no mode: nothing to set up
    for (int setting = 0; setting < kSettings; ++setting)
        if (kEnabledByMode[setting][index]) settings[setting]->setEnabled(true);
}

void TC_Form::object_lock(int channel) {
    QWidget *const settings[] = {
        TcMode_comboBox[channel],      TiMode_comboBox[channel],     ToMode_comboBox[channel],
        Retrigger_comboBox[channel],   PresetValue_lineEdit[channel], PulseWidth_lineEdit[channel],
        PwmPeriod_lineEdit[channel],   PwmDuty_lineEdit[channel],    TimerSet_pushButton[channel],
        CounterSet_pushButton[channel], PwmSet_pushButton[channel],  SwDec_pushButton[channel]};
    for (QWidget *setting : settings) setting->setEnabled(false);
}

void TC_Form::apply_lock(int channel) {
    if (TcControl_pushButton[channel]->isChecked()) {
        object_lock(channel);
        if (TcMode_comboBox[channel]->currentIndex() == kCounterIndex) SwDec_pushButton[channel]->setEnabled(true);
    } else {
        mode_lock(channel, TcMode_comboBox[channel]->currentIndex());
    }
}

// ---- show, close, poll ----

void TC_Form::showEvent(QShowEvent *event) {
    qWarning("showEvent");
    QWidget::showEvent(event);
    if (polling_) return;  // restored after minimising: the fields are current
    read_polarity();
    tc_parameter_read();
    for (int channel = 0; channel < kChannels; ++channel) read_pwm_data(channel);
    poll_timer_ = startTimer(kPollMs);
    for (int channel = 0; channel < kChannels; ++channel) apply_lock(channel);
    polling_ = true;
}

void TC_Form::closeEvent(QCloseEvent *event) {
    if (poll_timer_ != 0) killTimer(poll_timer_);
    poll_timer_ = 0;
    polling_ = false;
    event->accept();  // hides the window; the main window keeps it
}

void TC_Form::timerEvent(QTimerEvent *event) {
    if (poll_timer_ != 0 && event->timerId() == poll_timer_)
        read_counter();
    else
        QWidget::timerEvent(event);
}

// ---- refresh from the card ----

void TC_Form::read_counter() {
    for (int channel = 0; channel < kChannels; ++channel) {
        unsigned value = 0;
        Status = DQ76180B_TC_read(CardID, channel_arg(channel), kCountItem, &value);
        if (Status == 0) CurrentCounterValue_label[channel]->setText(QString::number(value));
    }
}

// Setting the "TC Control" button and the mode selector runs their slots when
// their state changes: the channel is started or stopped again as the card
// reports it, and locked to fit.
void TC_Form::tc_parameter_read() {
    for (int channel = 0; channel < kChannels; ++channel) {
        auto read = [channel](Item item, unsigned *value) {
            Status = DQ76180B_TC_read(CardID, channel_arg(channel), item, value);
            return Status == 0;
        };
        unsigned value = 0;
        if (read(kControlItem, &value) && value <= 1) {
            TcControl_pushButton[channel]->setText(value == 1 ? QStringLiteral("Control Off")
                                                              : QStringLiteral("Control On"));
            TcControl_pushButton[channel]->setChecked(value == 1);
        }
        if (read(kModeItem, &value)) TcMode_comboBox[channel]->setCurrentIndex(kModes.index_of(value));
        if (read(kTiModeItem, &value)) TiMode_comboBox[channel]->setCurrentIndex(kTiModes.index_of(value));
        if (read(kToModeItem, &value)) ToMode_comboBox[channel]->setCurrentIndex(kToModes.index_of(value));
        if (read(kRetriggerItem, &value)) Retrigger_comboBox[channel]->setCurrentIndex(kRetriggers.index_of(value));
        if (read(kPresetItem, &value)) PresetValue_lineEdit[channel]->setText(QString::number(value));
        if (read(kCountItem, &value)) CurrentCounterValue_label[channel]->setText(QString::number(value));
        if (read(kPulseWidthItem, &value)) PulseWidth_lineEdit[channel]->setText(QString::number(value));
    }
}

// The polarity reads do not touch Status: they are not the user's actions.
void TC_Form::read_polarity() {
    for (int channel = 0; channel < kChannels; ++channel) {
        for (int polarity = 0; polarity < kPolarities; ++polarity) {
            unsigned char bit = 0;
            const int result =
                polarity == kTo ? DQ76180B_TC_output_polarity_read(CardID, channel_arg(channel), &bit)
                                : DQ76180B_TC_input_polarity_read(CardID, channel_arg(channel),
                                                                  polarity == kTiGate ? 0 : 1, &bit);
            if (result == 0) Polarity_checkBox[channel][polarity]->setChecked(bit == 1);
        }
    }
}

void TC_Form::read_pwm_data(int channel) {
    const int period = to_int(PwmPeriod_lineEdit[channel]->text());
    const int duty = to_int(PwmDuty_lineEdit[channel]->text());
    if (period == 0 || duty == 0) return;
    PwmPeriodHz_label[channel]->setText(pwm_readout("PWM Period:", period));
    PwmDutyHz_label[channel]->setText(pwm_readout("PWM Duty:", duty));
}

// ---- actions ----

void TC_Form::tc_setup(int channel, TcSetupFunction function) {
    TC_Setup setup{};
    setup.ti_mode = kTiModes.of_index(TiMode_comboBox[channel]->currentIndex());
    setup.preset = preset_of(PresetValue_lineEdit[channel]->text());
    setup.to_mode = kToModes.of_index(ToMode_comboBox[channel]->currentIndex());
    setup.pulse_width = static_cast<unsigned short>(to_int(PulseWidth_lineEdit[channel]->text()));
    setup.retrigger = kRetriggers.of_index(Retrigger_comboBox[channel]->currentIndex());
    Status = function(CardID, channel_arg(channel), &setup);
}

// The card takes 16 bits of period and duty; the readouts show the whole
// number typed.
void TC_Form::pwm_setup(int channel) {
    PWM_Setup setup{};
    setup.ti_mode = kTiModes.of_index(TiMode_comboBox[channel]->currentIndex());
    setup.period = static_cast<unsigned short>(to_int(PwmPeriod_lineEdit[channel]->text()));
    setup.duty = static_cast<unsigned short>(to_int(PwmDuty_lineEdit[channel]->text()));
    Status = DQ76180B_PWM_set(CardID, channel_arg(channel), &setup);
}

// The button's text names what the next press does.
void TC_Form::tc_control(int channel, bool run) {
    TcControl_pushButton[channel]->setText(run ? QStringLiteral("Control Off") : QStringLiteral("Control On"));
    Status = run ? DQ76180B_TC_start(CardID, channel_arg(channel)) : DQ76180B_TC_stop(CardID, channel_arg(channel));
    apply_lock(channel);
}

void TC_Form::sw_dec(int channel) { Status = DQ76180B_TC_set(CardID, channel_arg(channel), kModeItem, kSwDecMode); }

void TC_Form::polarity_set(int channel, Polarity polarity, bool checked) {
    const unsigned char bit = checked ? 1 : 0;
    Status = polarity == kTo ? DQ76180B_TC_output_polarity_set(CardID, channel_arg(channel), bit)
                             : DQ76180B_TC_input_polarity_set(CardID, channel_arg(channel),
                                                              polarity == kTiGate ? 0 : 1, bit);
}

// ---- slots, by object name ----

void TC_Form::on_PwmPeriod_0_lineEdit_textEdited(const QString &) { read_pwm_data(0); }
void TC_Form::on_PwmDuty_0_lineEdit_textEdited(const QString &) { read_pwm_data(0); }
void TC_Form::on_PwmPeriod_1_lineEdit_textEdited(const QString &) { read_pwm_data(1); }
void TC_Form::on_PwmDuty_1_lineEdit_textEdited(const QString &) { read_pwm_data(1); }
void TC_Form::on_CounterSet_0_pushButton_clicked() { tc_setup(0, DQ76180B_counter_set); }
void TC_Form::on_CounterSet_1_pushButton_clicked() { tc_setup(1, DQ76180B_counter_set); }
void TC_Form::on_PwmSet_0_pushButton_clicked() { pwm_setup(0); }
void TC_Form::on_PwmSet_1_pushButton_clicked() { pwm_setup(1); }
void TC_Form::on_TimerSet_0_pushButton_clicked() { tc_setup(0, DQ76180B_timer_set); }
void TC_Form::on_TimerSet_1_pushButton_clicked() { tc_setup(1, DQ76180B_timer_set); }
void TC_Form::on_SwDec_0_pushButton_clicked() { sw_dec(0); }
void TC_Form::on_SwDec_1_pushButton_clicked() { sw_dec(1); }
void TC_Form::on_TcControl_0_pushButton_toggled(bool checked) { tc_control(0, checked); }
void TC_Form::on_TcControl_1_pushButton_toggled(bool checked) { tc_control(1, checked); }
// While the channel runs its selector stays locked, even when a refresh
// changes it.
void TC_Form::on_TcMode_0_comboBox_currentIndexChanged(int) { apply_lock(0); }
void TC_Form::on_TcMode_1_comboBox_currentIndexChanged(int) { apply_lock(1); }
void TC_Form::on_TiGatePolarity_0_checkBox_clicked(bool checked) { polarity_set(0, kTiGate, checked); }
void TC_Form::on_TiGatePolarity_1_checkBox_clicked(bool checked) { polarity_set(1, kTiGate, checked); }
void TC_Form::on_TiInputPolarity_0_checkBox_clicked(bool checked) { polarity_set(0, kTiInput, checked); }
void TC_Form::on_TiInputPolarity_1_checkBox_clicked(bool checked) { polarity_set(1, kTiInput, checked); }
void TC_Form::on_ToPolarity_0_checkBox_clicked(bool checked) { polarity_set(0, kTo, checked); }
void TC_Form::on_ToPolarity_1_checkBox_clicked(bool checked) { polarity_set(1, kTo, checked); }
