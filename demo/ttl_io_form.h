// SPDX-License-Identifier: MIT
// The TTL I/O tool window: direction and debounce of both ports of the
// selected card, and one check box per line that drives the line when
// clicked and shows its level while the window is open.
#pragma once

#include <QWidget>

#include <array>
#include <memory>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QShowEvent;
class QTimerEvent;
class Ui_TTL_IO_Form;

class TTL_IO_Form : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPorts = 2;
    static constexpr int kLines = 8;  // lines of one port
    static constexpr int kPollMs = 100;

    explicit TTL_IO_Form(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~TTL_IO_Form() override;

    // Captions the port's boxes as inputs or outputs by its direction code;
    // any other code leaves them as they are.
    void ttl_io_rename(int port, int direction);
    // Direction and debounce code of both ports into the selectors.
    void ttl_io_config_read();
    // The levels of all sixteen lines into the check states.
    void ttl_io_point_read();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private slots:
    void on_Port00_checkBox_clicked(bool checked);
    void on_Port01_checkBox_clicked(bool checked);
    void on_Port02_checkBox_clicked(bool checked);
    void on_Port03_checkBox_clicked(bool checked);
    void on_Port04_checkBox_clicked(bool checked);
    void on_Port05_checkBox_clicked(bool checked);
    void on_Port06_checkBox_clicked(bool checked);
    void on_Port07_checkBox_clicked(bool checked);
    void on_Port10_checkBox_clicked(bool checked);
    void on_Port11_checkBox_clicked(bool checked);
    void on_Port12_checkBox_clicked(bool checked);
    void on_Port13_checkBox_clicked(bool checked);
    void on_Port14_checkBox_clicked(bool checked);
    void on_Port15_checkBox_clicked(bool checked);
    void on_Port16_checkBox_clicked(bool checked);
    void on_Port17_checkBox_clicked(bool checked);
    void on_IOConfig0_comboBox_currentIndexChanged(int index);
    void on_IOConfig1_comboBox_currentIndexChanged(int index);
    void on_Debounce0_comboBox_currentIndexChanged(int index);
    void on_Debounce1_comboBox_currentIndexChanged(int index);

private:
    void point_set(int port, int line, bool checked);
    void direction_set(int port, int index);
    void debounce_set(int port, int index);

    std::unique_ptr<Ui_TTL_IO_Form> ui_;
    int timer_id_ = 0;     // the poll timer; 0 while none runs
    bool polling_ = false;
    // Box of line n of port p, and each port's two selectors.
    std::array<std::array<QCheckBox *, kLines>, kPorts> point_box_{};
    std::array<QComboBox *, kPorts> debounce_combo_{};
    std::array<QComboBox *, kPorts> config_combo_{};
};
