// SPDX-License-Identifier: MIT
#include "ttl_io_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QShowEvent>
#include <QTimerEvent>

#include "DQ76180B.h"
#include "program_globals.h"
#include "ui_ttl_io_form.h"

namespace {

// Captions of a port's boxes by direction code (row) and port (column);
// the line digit follows.
const char *const kCaptionPrefix[2][TTL_IO_Form::kPorts] = {
    {"INPUT0 ", "INPUT1 "},
    {"OUTPUT0 ", "OUTPUT1 "},
};

// Selector indexes are the card's codes; no current item (-1) goes to the
// card as 255, which the library refuses.
unsigned char code_of(int index) { return static_cast<unsigned char>(index); }

// Any port number other than 0 stands for port 1.
int port_index(int port) { return port == 0 ? 0 : 1; }

}  // namespace

TTL_IO_Form::TTL_IO_Form(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), ui_(new Ui_TTL_IO_Form) {
    // The selectors get their items before the slots are connected, so
    // setting up the form sends nothing to the card.
    ui_->setupUi(this);
    point_box_ = {{{ui_->Port00_checkBox, ui_->Port01_checkBox, ui_->Port02_checkBox, ui_->Port03_checkBox,
                    ui_->Port04_checkBox, ui_->Port05_checkBox, ui_->Port06_checkBox, ui_->Port07_checkBox},
                   {ui_->Port10_checkBox, ui_->Port11_checkBox, ui_->Port12_checkBox, ui_->Port13_checkBox,
                    ui_->Port14_checkBox, ui_->Port15_checkBox, ui_->Port16_checkBox, ui_->Port17_checkBox}}};
    debounce_combo_ = {ui_->Debounce0_comboBox, ui_->Debounce1_comboBox};
    config_combo_ = {ui_->IOConfig0_comboBox, ui_->IOConfig1_comboBox};
}

TTL_IO_Form::~TTL_IO_Form() = default;

void TTL_IO_Form::ttl_io_rename(int port, int direction) {
    if (direction != 0 && direction != 1) return;
    const int p = port_index(port);
    const QString prefix = QString::fromLatin1(kCaptionPrefix[direction][p]);
    for (int line = 0; line < kLines; ++line) point_box_[p][line]->setText(prefix + QString::number(line));
}

// One byte serves all four reads: a read that fails its argument check
// leaves it as the previous read set it. Changing a selector's index runs
// its slot at once, which writes the code back to the card.
void TTL_IO_Form::ttl_io_config_read() {
    unsigned char value = 0;
    for (int port = 0; port < kPorts; ++port) {
        Status = DQ76180B_TTL_IO_config_read(CardID, static_cast<unsigned char>(port), &value);
        config_combo_[port]->setCurrentIndex(value);
        ttl_io_rename(port, value);
        qWarning("ttl_io_config_read = %d", port);
        Status = DQ76180B_TTL_IO_debounce_time_read(CardID, static_cast<unsigned char>(port), &value);
        debounce_combo_[port]->setCurrentIndex(value);
    }
}

// Setting the check state programmatically emits no clicked signal, so a
// poll never writes to the card.
void TTL_IO_Form::ttl_io_point_read() {
    unsigned char state = 0;
    for (int port = 0; port < kPorts; ++port)
        for (int line = 0; line < kLines; ++line) {
            Status = DQ76180B_TTL_IO_point_read(CardID, static_cast<unsigned char>(port),
                                                static_cast<unsigned char>(line), &state);
            point_box_[port][line]->setChecked(state == 1);
        }
}

void TTL_IO_Form::showEvent(QShowEvent *event) {
    qWarning("showEvent");
    QWidget::showEvent(event);
    if (polling_) return;  // e.g. restored from minimised: the poll goes on
    ttl_io_config_read();
    ttl_io_point_read();
    timer_id_ = startTimer(kPollMs);
    polling_ = true;
}

// Closing only hides the window; the next show reads the card afresh.
void TTL_IO_Form::closeEvent(QCloseEvent *event) {
    if (timer_id_ != 0) killTimer(timer_id_);
    timer_id_ = 0;
    polling_ = false;
    event->accept();
}

// The poll timer is the window's only timer.
void TTL_IO_Form::timerEvent(QTimerEvent *) { ttl_io_point_read(); }

void TTL_IO_Form::point_set(int port, int line, bool checked) {
    Status = DQ76180B_TTL_IO_point_set(CardID, static_cast<unsigned char>(port), static_cast<unsigned char>(line),
                                       checked ? 1 : 0);
}

void TTL_IO_Form::direction_set(int port, int index) {
    Status = DQ76180B_TTL_IO_config_set(CardID, static_cast<unsigned char>(port), code_of(index));
    ttl_io_rename(port, index);
}

void TTL_IO_Form::debounce_set(int port, int index) {
    Status = DQ76180B_TTL_IO_debounce_time_set(CardID, static_cast<unsigned char>(port), code_of(index));
}

void TTL_IO_Form::on_Port00_checkBox_clicked(bool checked) { point_set(0, 0, checked); }
void TTL_IO_Form::on_Port01_checkBox_clicked(bool checked) { point_set(0, 1, checked); }
void TTL_IO_Form::on_Port02_checkBox_clicked(bool checked) { point_set(0, 2, checked); }
void TTL_IO_Form::on_Port03_checkBox_clicked(bool checked) { point_set(0, 3, checked); }
void TTL_IO_Form::on_Port04_checkBox_clicked(bool checked) { point_set(0, 4, checked); }
void TTL_IO_Form::on_Port05_checkBox_clicked(bool checked) { point_set(0, 5, checked); }
void TTL_IO_Form::on_Port06_checkBox_clicked(bool checked) { point_set(0, 6, checked); }
void TTL_IO_Form::on_Port07_checkBox_clicked(bool checked) { point_set(0, 7, checked); }
void TTL_IO_Form::on_Port10_checkBox_clicked(bool checked) { point_set(1, 0, checked); }
void TTL_IO_Form::on_Port11_checkBox_clicked(bool checked) { point_set(1, 1, checked); }
void TTL_IO_Form::on_Port12_checkBox_clicked(bool checked) { point_set(1, 2, checked); }
void TTL_IO_Form::on_Port13_checkBox_clicked(bool checked) { point_set(1, 3, checked); }
void TTL_IO_Form::on_Port14_checkBox_clicked(bool checked) { point_set(1, 4, checked); }
void TTL_IO_Form::on_Port15_checkBox_clicked(bool checked) { point_set(1, 5, checked); }
void TTL_IO_Form::on_Port16_checkBox_clicked(bool checked) { point_set(1, 6, checked); }
void TTL_IO_Form::on_Port17_checkBox_clicked(bool checked) { point_set(1, 7, checked); }

void TTL_IO_Form::on_IOConfig0_comboBox_currentIndexChanged(int index) { direction_set(0, index); }
void TTL_IO_Form::on_IOConfig1_comboBox_currentIndexChanged(int index) { direction_set(1, index); }

void TTL_IO_Form::on_Debounce0_comboBox_currentIndexChanged(int index) {
    qWarning("on_Debounce0_comboBox_currentIndexChanged = %d", index);
    debounce_set(0, index);
}

void TTL_IO_Form::on_Debounce1_comboBox_currentIndexChanged(int index) {
    qWarning(" 1 index = %d", index);
    debounce_set(1, index);
}
