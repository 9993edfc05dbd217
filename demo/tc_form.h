// SPDX-License-Identifier: MIT
// The timer/counter window: sets up, starts and stops the two channels of the
// selected card, sets their polarities, shows their running counts and what
// the PWM fields mean in hertz and milliseconds.
#pragma once

#include <QWidget>

#include <array>
#include <memory>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTimerEvent;
class Ui_TC_Form;
struct TC_Setup;

class TC_Form : public QWidget {
    Q_OBJECT

public:
    static constexpr int kChannels = 2;
    // Clock that PWM period and duty count.
    static constexpr int kPwmClockHz = 33000000;

    explicit TC_Form(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~TC_Form() override;

    // Enables the channel's mode selector and the setting widgets that the
    // mode with this selector index uses; disables the others.
    void mode_lock(int channel, int index);
    // Disables every setting widget of the channel, the mode selector too:
    // a running channel is not set up again.
    void object_lock(int channel);

    // Refreshes from the card. A read that fails leaves its widget as it was.
    void read_counter();
    void read_polarity();
    void tc_parameter_read();
    // Shows the PWM period and duty of the channel's fields as frequency and
    // time; a field that reads as 0 leaves both readouts as they were.
    void read_pwm_data(int channel);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private slots:
    void on_PwmPeriod_0_lineEdit_textEdited(const QString &text);
    void on_PwmDuty_0_lineEdit_textEdited(const QString &text);
    void on_PwmPeriod_1_lineEdit_textEdited(const QString &text);
    void on_PwmDuty_1_lineEdit_textEdited(const QString &text);
    void on_CounterSet_0_pushButton_clicked();
    void on_CounterSet_1_pushButton_clicked();
    void on_PwmSet_0_pushButton_clicked();
    void on_PwmSet_1_pushButton_clicked();
    void on_TimerSet_0_pushButton_clicked();
    void on_TimerSet_1_pushButton_clicked();
    void on_SwDec_0_pushButton_clicked();
    void on_SwDec_1_pushButton_clicked();
    void on_TcControl_0_pushButton_toggled(bool checked);
    void on_TcControl_1_pushButton_toggled(bool checked);
    void on_TcMode_0_comboBox_currentIndexChanged(int index);
    void on_TcMode_1_comboBox_currentIndexChanged(int index);
    void on_TiGatePolarity_0_checkBox_clicked(bool checked);
    void on_TiGatePolarity_1_checkBox_clicked(bool checked);
    void on_TiInputPolarity_0_checkBox_clicked(bool checked);
    void on_TiInputPolarity_1_checkBox_clicked(bool checked);
    void on_ToPolarity_0_checkBox_clicked(bool checked);
    void on_ToPolarity_1_checkBox_clicked(bool checked);

private:
    // The three polarity bits of a channel, in the order they are read.
    enum Polarity { kTiGate, kTiInput, kTo, kPolarities };
    using TcSetupFunction = int (*)(unsigned char, unsigned char, TC_Setup *);

    // The locking that fits the channel's state: object_lock while its
    // "TC Control" button says it runs (with "SW DEC" for a counter), else
    // mode_lock by its mode selector.
    void apply_lock(int channel);
    void tc_setup(int channel, TcSetupFunction function);
    void pwm_setup(int channel);
    void tc_control(int channel, bool run);
    void sw_dec(int channel);
    void polarity_set(int channel, Polarity polarity, bool checked);

    bool polling_ = false;  // set by the first show's refresh, cleared by close
    int poll_timer_ = 0;    // the 100 ms count poll; 0 while hidden
    std::unique_ptr<Ui_TC_Form> ui;

    // Channel n's widgets, element n.
    std::array<QLineEdit *, kChannels> PwmPeriod_lineEdit{};
    std::array<QLineEdit *, kChannels> PwmDuty_lineEdit{};
    std::array<QLabel *, kChannels> PwmPeriodHz_label{};
    std::array<QLabel *, kChannels> PwmDutyHz_label{};
    std::array<QPushButton *, kChannels> TcControl_pushButton{};
    std::array<QComboBox *, kChannels> TcMode_comboBox{};
    std::array<QComboBox *, kChannels> TiMode_comboBox{};
    std::array<QComboBox *, kChannels> ToMode_comboBox{};
    std::array<QComboBox *, kChannels> Retrigger_comboBox{};
    std::array<QLineEdit *, kChannels> PresetValue_lineEdit{};
    std::array<QLabel *, kChannels> CurrentCounterValue_label{};
    std::array<QLineEdit *, kChannels> PulseWidth_lineEdit{};
    std::array<QPushButton *, kChannels> TimerSet_pushButton{};
    std::array<QPushButton *, kChannels> CounterSet_pushButton{};
    std::array<QPushButton *, kChannels> PwmSet_pushButton{};
    std::array<QPushButton *, kChannels> SwDec_pushButton{};
    std::array<std::array<QCheckBox *, kPolarities>, kChannels> Polarity_checkBox{};
};
