// SPDX-License-Identifier: MIT
#include "dq76180bdemo.h"

#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QTimerEvent>

#include <cerrno>
#include <iterator>

#include "DQ76180B.h"
#include "card_codes.h"
#include "interrupt_form.h"
#include "program_start.h"
#include "program_globals.h"
#include "tc_form.h"
#include "ttl_io_form.h"
#include "ui_dq76180bdemo.h"

namespace {

constexpr int kAdPeriodMs = 100;
constexpr int kCloseAfterFailureMs = 300;
constexpr int kCardNumbers = 16;
constexpr int kCardAdChannels = 24;  // the sampling read returns every channel of the card

using dq76180b::kAdRanges;

// The range selector's items are the shared range table's, by index; their
// texts after the code stay the ones the demo's users know.
constexpr const char *kAdRangeTexts[] = {"0V~5V", "-5V~+5V", "0V~10V", "-10V~+10V", "stop"};
constexpr int kAdRangeCount = static_cast<int>(std::size(kAdRanges));
static_assert(std::size(kAdRangeTexts) == std::size(kAdRanges), "a text for each range");

int range_index(unsigned char code) {
    for (int index = 0; index < kAdRangeCount; ++index)
        if (kAdRanges[index].code == code) return index;
    return -1;  // a code the selector has no item for
}

// The look of the Start/Stop button: what pressing it does next.
struct ButtonLook {
    const char *icon;
    QColor colour;
};
const ButtonLook kIdleLook{":/icon/image/Run.ico", QColor(150, 194, 255)};
const ButtonLook kSamplingLook{":/icon/image/Stop.ico", QColor(255, 210, 245)};

QString volts_text(double volts) { return QStringLiteral("%1 V").arg(volts, 0, 'f', 2, QLatin1Char(' ')); }

}  // namespace

dq76180bdemo::dq76180bdemo(QWidget *parent) : QMainWindow(parent), ui_(new Ui_dq76180bdemo) {
    ui_->setupUi(this);  // also connects the on_<object>_<signal> slots

    config_combo_ = {ui_->Config00_comboBox, ui_->Config01_comboBox, ui_->Config02_comboBox, ui_->Config03_comboBox,
                     ui_->Config04_comboBox, ui_->Config05_comboBox, ui_->Config06_comboBox, ui_->Config07_comboBox};
    value_edit_ = {ui_->AdValue_00_lineEdit, ui_->AdValue_01_lineEdit, ui_->AdValue_02_lineEdit,
                   ui_->AdValue_03_lineEdit, ui_->AdValue_04_lineEdit, ui_->AdValue_05_lineEdit,
                   ui_->AdValue_06_lineEdit, ui_->AdValue_07_lineEdit};
    for (int channel = 0; channel < kAdChannels; ++channel) {
        for (int index = 0; index < kAdRangeCount; ++index)
            config_combo_[channel]->addItem(QString::number(kAdRanges[index].code) + QLatin1Char(':') +
                                            QString::fromLatin1(kAdRangeTexts[index]));
        value_edit_[channel]->setText(volts_text(0.0));
    }

    ui_->Exit_pushButton->setIcon(QIcon(QStringLiteral(":/icon/image/exit.ico")));
    ui_->StartStop_pushButton->setCheckable(true);
    show_sampling_state(false);

    Status = 0;
    initial_card();
    if (start_failed_) close_timer_ = startTimer(kCloseAfterFailureMs);

    // The tool windows are created here, hidden, in the order TTL, TC,
    // interrupt.
    ttl_io_form_.reset(new TTL_IO_Form(nullptr, kToolWindowFlags));
    tc_form_.reset(new TC_Form(nullptr, kToolWindowFlags));
    interrupt_form_.reset(new Interrupt_Form(nullptr, kToolWindowFlags));
}

dq76180bdemo::~dq76180bdemo() {
    qWarning("delete!");
    ttl_io_form_.reset();
    tc_form_.reset();
    interrupt_form_.reset();
    ui_.reset();
}

void dq76180bdemo::initial_card() {
    Status = DQ76180B_initial();
    const int open_error = errno;  // why the device node could not be opened
    if (Status != 0) {
        // The box only shows the code: the terminal also gets why and what to do.
        qWarning("%s", qPrintable(dq76180b_start::start_failure_text("dq76180bdemo", Status, open_error)));
        QMessageBox::warning(this, QStringLiteral("DQ76180B"),
                             QStringLiteral("Initial fail!\nError #%1").arg(Status));
        start_failed_ = true;
    }
    check_card();
    ad_config_update();
}

// Lists the cards in number order. The first one listed becomes the current
// item, whose selection handler sets CardID: CardID is always the number the
// selector shows.
void dq76180bdemo::check_card() {
    for (int card = 0; card < kCardNumbers; ++card) {
        unsigned short base_address = 0;
        Status = DQ76180B_info(static_cast<unsigned char>(card), &base_address);
        if (Status == 0) ui_->CardID_comboBox->addItem(QString::number(card));
    }
}

void dq76180bdemo::on_CardID_comboBox_currentIndexChanged(int index) {
    CardID = static_cast<unsigned char>(ui_->CardID_comboBox->itemText(index).toInt());
    qWarning("card id = %d", CardID);
}

void dq76180bdemo::on_actionExit_triggered() { close(); }

void dq76180bdemo::on_Exit_pushButton_clicked() { close(); }

void dq76180bdemo::show_tool_window(QWidget *window) {
    if (window != nullptr) window->show();
}

void dq76180bdemo::on_actionIO_triggered() { show_tool_window(ttl_io_form_.get()); }

void dq76180bdemo::on_actionTC_triggered() { show_tool_window(tc_form_.get()); }

void dq76180bdemo::on_actionInterrupt_triggered() { show_tool_window(interrupt_form_.get()); }

void dq76180bdemo::closeEvent(QCloseEvent *event) {
    DQ76180B_close();  // a failed close changes nothing for the window
    event->accept();
}

void dq76180bdemo::timerEvent(QTimerEvent *event) {
    if (event->timerId() == ad_timer_) ad_read();
    if (event->timerId() == close_timer_) {
        close();
        killTimer(close_timer_);
        close_timer_ = 0;
    }
}

// ---- A/D panel ----

void dq76180bdemo::ad_config_update() {
    for (int channel = 0; channel < kAdChannels; ++channel) {
        // A failed read leaves the code as it was, and the selector follows it.
        Status = DQ76180B_AD_config_read(CardID, static_cast<unsigned char>(channel), &range_codes_[channel]);
        config_combo_[channel]->setCurrentIndex(range_index(range_codes_[channel]));
    }
}

void dq76180bdemo::ad_config_set() {
    for (int channel = 0; channel < kAdChannels; ++channel) {
        const int index = config_combo_[channel]->currentIndex();
        if (index < 0) continue;  // no range chosen: the card keeps its own
        Status = DQ76180B_AD_config_set(CardID, static_cast<unsigned char>(channel), kAdRanges[index].code);
    }
}

void dq76180bdemo::show_sampling_state(bool sampling) {
    const ButtonLook &look = sampling ? kSamplingLook : kIdleLook;
    ui_->StartStop_pushButton->setIcon(QIcon(QString::fromLatin1(look.icon)));
    ui_->StartStop_pushButton->setPalette(QPalette(look.colour));
    for (QComboBox *selector : config_combo_) selector->setEnabled(!sampling);
}

void dq76180bdemo::on_StartStop_pushButton_toggled(bool checked) {
    show_sampling_state(checked);
    if (checked) {
        ad_config_set();
        Status = DQ76180B_AD_integral_start(CardID, static_cast<unsigned char>(ui_->AdMode_comboBox->currentIndex()));
        // The timer runs even after a failed start; the fields then show
        // what the reads return.
        ad_timer_ = startTimer(kAdPeriodMs);
    } else {
        DQ76180B_AD_integral_stop(CardID);
        if (ad_timer_ != 0) killTimer(ad_timer_);
        ad_timer_ = 0;
    }
}

// A new mode takes effect at the next start.
void dq76180bdemo::on_AdMode_comboBox_currentIndexChanged(int) { ui_->StartStop_pushButton->setChecked(false); }

void dq76180bdemo::ad_read() {
    unsigned short values[kCardAdChannels] = {};
    double volts = 0.0;
    DQ76180B_AD_integral_all_read(CardID, values);
    for (int channel = 0; channel < kAdChannels; ++channel) {
        change_data_to_voltage(static_cast<unsigned char>(channel), values[channel], &volts);
        value_edit_[channel]->setText(volts_text(volts));
    }
}

// Converts by the range the channel's selector shows; with no range chosen
// the voltage is left as it was.
void dq76180bdemo::change_data_to_voltage(unsigned char channel, unsigned short raw, double *volts) {
    const int index = config_combo_[channel]->currentIndex();
    if (index < 0 || index >= kAdRangeCount) return;
    *volts = dq76180b::ad_volts(kAdRanges[index], raw);
}
