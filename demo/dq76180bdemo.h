// SPDX-License-Identifier: MIT
// The demo's main window: the card selector, the Function menu that shows the
// tool windows, and the A/D panel (ranges, continuous sampling, volts).
#pragma once

#include <QMainWindow>

#include <array>
#include <memory>

class QCloseEvent;
class QComboBox;
class QLineEdit;
class QTimerEvent;
class Ui_dq76180bdemo;

class dq76180bdemo : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kAdChannels = 8;  // channels 0..7 are configured and shown
    // Each tool window is a top-level window of its own, created once.
    static constexpr Qt::WindowFlags kToolWindowFlags = Qt::Sheet;

    explicit dq76180bdemo(QWidget *parent = nullptr);
    ~dq76180bdemo() override;

    // Starts the library and lists its cards; a failed start is reported in a
    // message box and on standard error, and closes the window shortly after.
    void initial_card();
    void check_card();
    bool start_failed() const { return start_failed_; }

    // A/D panel.
    void ad_config_set();
    void ad_config_update();
    void ad_read();
    void change_data_to_voltage(unsigned char channel, unsigned short raw, double *volts);

protected:
    void timerEvent(QTimerEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_StartStop_pushButton_toggled(bool checked);
    void on_Exit_pushButton_clicked();
    void on_CardID_comboBox_currentIndexChanged(int index);
    void on_actionExit_triggered();
    void on_actionIO_triggered();
    void on_actionTC_triggered();
    void on_actionInterrupt_triggered();
    void on_AdMode_comboBox_currentIndexChanged(int index);

private:
    void show_sampling_state(bool sampling);
    static void show_tool_window(QWidget *window);

    int ad_timer_ = 0;  // the 100 ms sampling timer; 0 while sampling is off
    std::array<unsigned char, kAdChannels> range_codes_{};  // read back from the card
    bool start_failed_ = false;
    int close_timer_ = 0;  // closes the window after a failed start
    std::unique_ptr<Ui_dq76180bdemo> ui_;
    // The tool windows, owned here and deleted in this order. Each is created
    // in the constructor with no parent and kToolWindowFlags; a missing one
    // makes its Function menu action show nothing.
    std::unique_ptr<QWidget> ttl_io_form_;
    std::unique_ptr<QWidget> tc_form_;
    std::unique_ptr<QWidget> interrupt_form_;
    // Channel n of the panel: its range selector and its value field.
    std::array<QComboBox *, kAdChannels> config_combo_{};
    std::array<QLineEdit *, kAdChannels> value_edit_{};
};
