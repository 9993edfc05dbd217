// SPDX-License-Identifier: MIT
#include "interrupt_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QShowEvent>
#include <QTimerEvent>

#include "DQ76180B.h"
#include "program_globals.h"
#include "ui_interrupt_form.h"

namespace {

// Checks box i exactly when bit i of the word is set.
void show_bits(const std::array<QCheckBox *, Interrupt_Form::kSources> &boxes, unsigned short word) {
    for (int bit = 0; bit < Interrupt_Form::kSources; ++bit) boxes[bit]->setChecked((word >> bit) & 1u);
}

}  // namespace

void callback(unsigned char card) {
    qWarning("test_irq_process %d", card);
    counter.fetch_add(1);
}

Interrupt_Form::Interrupt_Form(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), ui_(new Ui_Interrupt_Form) {
    ui_->setupUi(this);  // also connects the on_<object>_<signal> slots
    mask_box_ = {ui_->Port0Bit0_checkBox, ui_->Port0Bit1_checkBox, ui_->Port0Bit2_checkBox,
                 ui_->Port0Bit3_checkBox, ui_->Port0Bit4_checkBox, ui_->Port0Bit5_checkBox,
                 ui_->Port0Bit6_checkBox, ui_->Port0Bit7_checkBox, ui_->Tc0IrqMask_checkBox,
                 ui_->Tc1IrqMask_checkBox};
    state_box_ = {ui_->State0_checkBox, ui_->State1_checkBox, ui_->State2_checkBox, ui_->State3_checkBox,
                  ui_->State4_checkBox, ui_->State5_checkBox, ui_->State6_checkBox, ui_->State7_checkBox,
                  ui_->State8_checkBox, ui_->State9_checkBox};
}

// Interrupts stay as they are: the main window's close ends them.
Interrupt_Form::~Interrupt_Form() { qWarning("delete Interrupt form"); }

// A failed read shows the word the library left, as it is.
void Interrupt_Form::mask_read() {
    qWarning("mask_read");
    unsigned short mask = 0;
    Status = DQ76180B_IRQ_mask_read(CardID, &mask);
    show_bits(mask_box_, mask);
}

// A failed read leaves the word 0: every state box is cleared.
void Interrupt_Form::status_read() {
    unsigned short status = 0;
    Status = DQ76180B_IRQ_status_read(CardID, &status);
    show_bits(state_box_, status);
}

void Interrupt_Form::showEvent(QShowEvent *event) {
    qWarning("showEvent");
    QWidget::showEvent(event);
    if (polling_) return;  // e.g. restored from minimised: the poll goes on
    timer_id_ = startTimer(kPollMs);
    polling_ = true;
    mask_read();
    status_read();
    // Only 1 is the inverted polarity; any other byte shows as 0. IRQ ENABLE
    // keeps what the user left it at: the card cannot be asked.
    unsigned char polarity = 0;
    Status = DQ76180B_IRQ_IO_polarity_read(CardID, &polarity);
    ui_->TtlIrqPolarity_checkBox->setChecked(polarity == 1);
}

void Interrupt_Form::timerEvent(QTimerEvent *event) {
    if (event->timerId() != timer_id_) return;
    status_read();
    ui_->IrqCounter_label->setText(QStringLiteral("IRQ Counter: ") + QString::number(counter.load()));
}

// Closing only hides the window; interrupts go on being delivered and
// counted, and the next show reads the card afresh.
void Interrupt_Form::closeEvent(QCloseEvent *event) {
    if (timer_id_ != 0) killTimer(timer_id_);
    timer_id_ = 0;
    polling_ = false;
    event->accept();
}

// The link's result is replaced by the enable's: a failed link shows in
// the callbacks that never come.
void Interrupt_Form::on_IrqEnable_checkBox_clicked(bool checked) {
    if (checked) {
        Status = DQ76180B_IRQ_process_link(CardID, callback);
        Status = DQ76180B_IRQ_enable(CardID);
    } else {
        Status = DQ76180B_IRQ_disable(CardID);
    }
}

void Interrupt_Form::on_Apply_pushButton_clicked() {
    unsigned short mask = 0;
    for (int bit = 0; bit < kSources; ++bit)
        if (mask_box_[bit]->isChecked()) mask = static_cast<unsigned short>(mask | (1u << bit));
    Status = DQ76180B_IRQ_mask_set(CardID, mask);
}

void Interrupt_Form::on_TtlIrqPolarity_checkBox_clicked(bool checked) {
    Status = DQ76180B_IRQ_IO_polarity_set(CardID, checked ? 1 : 0);
}
