// SPDX-License-Identifier: MIT
// The interrupt tool window: the interrupt sources (mask) and TTL interrupt
// polarity of the selected card, interrupt delivery on and off, the card's
// interrupt status bits and the number of interrupts received.
#pragma once

#include <QWidget>

#include <array>
#include <memory>

class QCheckBox;
class QCloseEvent;
class QShowEvent;
class QTimerEvent;
class Ui_Interrupt_Form;

// The interrupt callback linked to the card: logs the card number and
// counts the interrupt. It runs on the library's service thread of that
// card, so it touches no widget.
void callback(unsigned char card);

class Interrupt_Form : public QWidget {
    Q_OBJECT

public:
    // Bits of the interrupt source word: lines 0-7 of TTL port 0, then the
    // two timer/counter channels.
    static constexpr int kSources = 10;
    static constexpr int kPollMs = 100;

    explicit Interrupt_Form(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~Interrupt_Form() override;

    // The card's mask into the mask boxes.
    void mask_read();
    // The card's interrupt status into the state boxes.
    void status_read();

protected:
    void timerEvent(QTimerEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void on_IrqEnable_checkBox_clicked(bool checked);
    void on_Apply_pushButton_clicked();
    void on_TtlIrqPolarity_checkBox_clicked(bool checked);

private:
    int timer_id_ = 0;  // the poll timer; 0 while none runs
    bool polling_ = false;
    std::unique_ptr<Ui_Interrupt_Form> ui_;
    // Box i stands for bit i of the source word.
    std::array<QCheckBox *, kSources> mask_box_{};
    std::array<QCheckBox *, kSources> state_box_{};
};
