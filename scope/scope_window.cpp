// SPDX-License-Identifier: MIT
#include "scope_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

#include "card_codes.h"
#include "card.h"
#include "chart_view.h"
#ifdef DQ76180B_SCOPE_HDF5
#include "hdf5_recorder.h"
#endif

namespace scope {
namespace {

// list_cards probes the numbers 0 to 15.
constexpr int kCardNumbers = 16;
// Five redraws a second: the chart pages rather than scrolls, so more would
// only cost more (each redraw is a few hundred microseconds of Qt Charts).
constexpr int kRedrawMs = 200;
// With a redraw each 200 ms, the statistics are renewed every 600 ms.
constexpr unsigned kRedrawsPerStatistics = 3;
constexpr double kRates[] = {1, 2, 5, 10, 20, 50, 100, 200};  // rows per second
// Must be one of kRates: build_controls looks it up with findData, and a value not found would
// leave no rate selected.
constexpr double kDefaultRate = 100;
constexpr int kWindows[] = {1, 2, 5, 10, 30, 60, 120, 300, 600};  // seconds
// Must be one of kWindows, for the same reason as the default rate.
constexpr int kDefaultWindow = 10;
constexpr int kDefaultChannels[] = {0, 1, 2};

const char kModeTip[] =
    "The driver's continuous-sampling mode. Mode 0: each read gives every channel's latest conversion. "
    "Mode m (1 to 10): each value is the mean of the last m x 50 conversions the driver summed, so a "
    "higher mode averages more noise away and follows fast changes less.";

QString window_text(int seconds) {
    // The division drops the remainder, so 120 reads "2 min" but 90 would read "1 min": entries of
    // kWindows from 60 up have to be whole minutes.
    return seconds < 60 ? QStringLiteral("%1 s").arg(seconds) : QStringLiteral("%1 min").arg(seconds / 60);
}

QString volts_text(double volts) { return QString::number(volts, 'f', 4); }

// A value in its engineering unit, after the volts: " (5.000 bar)".
QString unit_text(const std::optional<std::pair<double, QString>> &unit) {
    // At most five significant digits, so 12.34567 shows as 12.346. The text brings its own
    // leading space and is empty without a unit, so callers append it straight after the volts.
    return unit ? QStringLiteral(" (%1 %2)").arg(QString::number(unit->first, 'g', 5), unit->second) : QString();
}

QString range_name(unsigned char code) {
    // A code that the range table does not know yields a null pointer, shown as "?".
    const dq76180b::AdRange *range = dq76180b::find_ad_range(code);
    return QString::fromLatin1(range != nullptr ? range->name : "?");
}

}  // namespace

ScopeWindow::ScopeWindow(QWidget *parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("DQ76180B scope"));
    // The controls come first because list_cards fills the card selector, and the first card added
    // to the empty selector makes it current. That fires currentIndexChanged, and read_card_ranges
    // then needs all the range selectors to exist.
    build_controls();
    connect(&acquisition_, &Acquisition::row_taken, this, &ScopeWindow::take_row);
    connect(&acquisition_, &Acquisition::row_failed, this, &ScopeWindow::row_failed);
    connect(&redraw_timer_, &QTimer::timeout, this, &ScopeWindow::redraw);
    list_cards();
}

// Covers a window destroyed without a close event. After closeEvent the same calls run again;
// stop_recording then finds no open recording and only resets the controls.
ScopeWindow::~ScopeWindow() {
    stop_recording();
    acquisition_.stop();
}

void ScopeWindow::build_controls() {
    auto *panel = new QWidget;
    auto *panel_layout = new QVBoxLayout(panel);

    auto *card_box = new QGroupBox(QStringLiteral("Card"));
    auto *card_layout = new QFormLayout(card_box);
    card_combo_ = new QComboBox;
    card_combo_->setObjectName(QStringLiteral("card_combo"));
    card_layout->addRow(QStringLiteral("Card"), card_combo_);
    // Connected while the selector is still empty, so that the card list_cards adds first also has
    // its ranges read.
    connect(card_combo_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { read_card_ranges(); });
    panel_layout->addWidget(card_box);

    auto *channel_box = new QGroupBox(QStringLiteral("Channels"));
    auto *channel_layout = new QVBoxLayout(channel_box);
    channel_table_ = new QTableWidget(kCardChannels, 2);
    channel_table_->setObjectName(QStringLiteral("channel_table"));
    channel_table_->setHorizontalHeaderLabels({QStringLiteral("Channel"), QStringLiteral("Range")});
    channel_table_->verticalHeader()->hide();
    channel_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    channel_table_->setSelectionMode(QAbstractItemView::NoSelection);
    for (int channel = 0; channel < kCardChannels; ++channel) {
        auto *item = new QTableWidgetItem(QStringLiteral("ch%1").arg(channel));
        // Leaving out the editable and selectable flags means that a click can change only the
        // check mark.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        QPixmap swatch(12, 12);
        swatch.fill(channel_colour(channel));
        item->setIcon(QIcon(swatch));
        channel_table_->setItem(channel, 0, item);
        auto *range = new QComboBox;
        range->setObjectName(QStringLiteral("range_%1").arg(channel));
        // Each entry carries its range code as data. The rest of the class finds entries by code
        // with findData, so the position in the list need not equal the code.
        for (const dq76180b::AdRange &entry : dq76180b::kAdRanges)
            range->addItem(QString::fromLatin1(entry.name), entry.code);
        range->setCurrentIndex(3);  // +-10V, the card's power-up range
        // activated fires only for a choice by the user, not for setCurrentIndex. So
        // read_card_ranges and the step back in range_chosen can move the selector without calling
        // set_range again.
        connect(range, QOverload<int>::of(&QComboBox::activated), this, [this, channel] { range_chosen(channel); });
        channel_table_->setCellWidget(channel, 1, range);
        range_combo_[static_cast<size_t>(channel)] = range;
    }
    for (int channel : kDefaultChannels) channel_table_->item(channel, 0)->setCheckState(Qt::Checked);
    channel_layout->addWidget(channel_table_);
    panel_layout->addWidget(channel_box, 1);

    auto *acquisition_box = new QGroupBox(QStringLiteral("Acquisition"));
    auto *acquisition_layout = new QFormLayout(acquisition_box);
    method_combo_ = new QComboBox;
    method_combo_->setObjectName(QStringLiteral("method_combo"));
    method_combo_->addItems({QStringLiteral("Single conversions"), QStringLiteral("Continuous sampling")});
    method_combo_->setToolTip(QStringLiteral("Single conversions: the scope converts each channel in turn at every "
                                             "read. Continuous sampling: the driver samples all 24 channels and the "
                                             "scope reads its latest results."));
    mode_spin_ = new QSpinBox;
    mode_spin_->setObjectName(QStringLiteral("mode_spin"));
    mode_spin_->setRange(0, kHighestSamplingMode);
    mode_spin_->setToolTip(QString::fromLatin1(kModeTip));
    // Matches the method selector's first entry, single conversions, which has no mode. The
    // connection below enables the field for index 1, continuous sampling, and only between runs.
    mode_spin_->setEnabled(false);
    connect(method_combo_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { mode_spin_->setEnabled(index == 1 && !acquisition_.running()); });
    rate_combo_ = new QComboBox;
    rate_combo_->setObjectName(QStringLiteral("rate_combo"));
    for (double rate : kRates) rate_combo_->addItem(QStringLiteral("%1 /s").arg(rate), rate);
    // Selected by value, so that kRates can be reordered or extended without touching this line.
    rate_combo_->setCurrentIndex(rate_combo_->findData(kDefaultRate));
    rate_combo_->setToolTip(QStringLiteral("Reads per second, each of every chosen channel"));
    acquisition_layout->addRow(QStringLiteral("Method"), method_combo_);
    acquisition_layout->addRow(QStringLiteral("Mode"), mode_spin_);
    acquisition_layout->addRow(QStringLiteral("Rate"), rate_combo_);
    calibrated_check_ = new QCheckBox(QStringLiteral("Calibrated"));
    calibrated_check_->setObjectName(QStringLiteral("calibrated_check"));
    calibrated_check_->setChecked(true);
    calibrated_check_->setToolTip(QStringLiteral(
        "Apply the card's calibration table (dq76180b cal) where it has an entry for a channel's range; "
        "untick for the card's nominal volts."));
    acquisition_layout->addRow(calibrated_check_);
    panel_layout->addWidget(acquisition_box);

    auto *display_box = new QGroupBox(QStringLiteral("Display"));
    auto *display_layout = new QFormLayout(display_box);
    window_combo_ = new QComboBox;
    window_combo_->setObjectName(QStringLiteral("window_combo"));
    for (int seconds : kWindows) window_combo_->addItem(window_text(seconds), seconds);
    window_combo_->setCurrentIndex(window_combo_->findData(kDefaultWindow));
    // Connected after the default is selected, so building the selector does not call
    // window_chosen.
    connect(window_combo_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { window_chosen(); });
    autoscale_check_ = new QCheckBox(QStringLiteral("Autoscale"));
    autoscale_check_->setObjectName(QStringLiteral("autoscale_check"));
    autoscale_check_->setChecked(true);
    low_spin_ = new QDoubleSpinBox;
    high_spin_ = new QDoubleSpinBox;
    low_spin_->setObjectName(QStringLiteral("low_spin"));
    high_spin_->setObjectName(QStringLiteral("high_spin"));
    for (QDoubleSpinBox *spin : {low_spin_, high_spin_}) {
        spin->setRange(-10.5, 10.5);
        spin->setDecimals(2);
        spin->setSuffix(QStringLiteral(" V"));
        spin->setEnabled(false);
        // The setValue calls below already fire this. refresh does nothing then, because
        // draw_chart returns while origin_ is empty.
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] { refresh(); });
    }
    low_spin_->setValue(-10.0);
    high_spin_->setValue(10.0);
    // The limits can be edited only while autoscale is off. The refresh shows the new scale at
    // once instead of at the next redraw, which matters when the timer is stopped.
    connect(autoscale_check_, &QCheckBox::toggled, this, [this](bool on) {
        low_spin_->setEnabled(!on);
        high_spin_->setEnabled(!on);
        refresh();
    });
    display_layout->addRow(QStringLiteral("Window"), window_combo_);
    display_layout->addRow(autoscale_check_);
    display_layout->addRow(QStringLiteral("From"), low_spin_);
    display_layout->addRow(QStringLiteral("To"), high_spin_);
    panel_layout->addWidget(display_box);

    auto *buttons = new QGridLayout;
    run_button_ = new QPushButton(QStringLiteral("Run"));
    pause_button_ = new QPushButton(QStringLiteral("Pause"));
    record_button_ = new QPushButton(QStringLiteral("Record..."));
    save_button_ = new QPushButton(QStringLiteral("Save PNG..."));
    run_button_->setObjectName(QStringLiteral("run_button"));
    pause_button_->setObjectName(QStringLiteral("pause_button"));
    record_button_->setObjectName(QStringLiteral("record_button"));
    save_button_->setObjectName(QStringLiteral("save_button"));
    // Checkable buttons emit toggled for setChecked in code as well as for clicks. Where the code
    // only corrects a button's look, it holds a QSignalBlocker to keep the handler from running.
    for (QPushButton *button : {run_button_, pause_button_, record_button_}) button->setCheckable(true);
    // Pause and Record need a running acquisition; lock_for_acquisition enables them once a run
    // has started.
    pause_button_->setEnabled(false);
    record_button_->setEnabled(false);
    connect(run_button_, &QPushButton::toggled, this, &ScopeWindow::run_toggled);
    connect(pause_button_, &QPushButton::toggled, this, &ScopeWindow::pause_toggled);
    connect(record_button_, &QPushButton::toggled, this, &ScopeWindow::record_toggled);
    connect(save_button_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save the chart"),
            QStringLiteral("dq76180b-scope-%1.png").arg(QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss")),
            QStringLiteral("PNG pictures (*.png)"));
        // An empty path means that the dialog was cancelled.
        if (!path.isEmpty()) save_chart(path);
    });
    buttons->addWidget(run_button_, 0, 0);
    buttons->addWidget(pause_button_, 0, 1);
    buttons->addWidget(record_button_, 1, 0);
    buttons->addWidget(save_button_, 1, 1);
    panel_layout->addLayout(buttons);

    auto *plot = new QWidget;
    auto *plot_layout = new QVBoxLayout(plot);
    cursor_label_ = new QLabel(QStringLiteral("Point at the chart to read the traces."));
    cursor_label_->setObjectName(QStringLiteral("cursor_label"));
    chart_view_ = new ChartView(chart_.chart());
    chart_view_->setObjectName(QStringLiteral("chart_view"));
    chart_view_->setMinimumSize(480, 300);
    // Updates the readout as the pointer moves, so it also works while the chart is paused or the
    // run has stopped.
    connect(chart_view_, &ChartView::cursor_changed, this, [this] { show_cursor(); });
    stats_table_ = new QTableWidget(0, 5);
    stats_table_->setObjectName(QStringLiteral("stats_table"));
    stats_table_->setHorizontalHeaderLabels({QStringLiteral("Trace"), QStringLiteral("Range"), QStringLiteral("Min (V)"),
                                             QStringLiteral("Max (V)"), QStringLiteral("Mean (V)")});
    stats_table_->verticalHeader()->hide();
    stats_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    stats_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    stats_table_->setMaximumHeight(160);
    plot_layout->addWidget(cursor_label_);
    // Under the chart, whole: which table corrects the traces, or why none does.
    calibration_label_ = new QLabel;
    calibration_label_->setObjectName(QStringLiteral("calibration_label"));
    calibration_label_->setWordWrap(true);
    calibration_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    plot_layout->addWidget(chart_view_, 1);
    plot_layout->addWidget(calibration_label_);
    plot_layout->addWidget(stats_table_);

    auto *central = new QWidget;
    auto *layout = new QHBoxLayout(central);
    panel->setMaximumWidth(300);
    layout->addWidget(panel);
    layout->addWidget(plot, 1);
    setCentralWidget(central);

    recording_label_ = new QLabel;
    recording_label_->setObjectName(QStringLiteral("recording_label"));
    // A permanent widget keeps its place in the status bar, so the messages from say do not cover
    // the recording's state.
    statusBar()->addPermanentWidget(recording_label_);
}

// The number is stored as the entry's data because the cards found may leave gaps: with cards 0
// and 3, index 1 stands for card 3.
void ScopeWindow::list_cards() {
    for (int card = 0; card < kCardNumbers; ++card)
        if (dq76180b::Card(card).base_address()) card_combo_->addItem(QString::number(card), card);
    // Without a card there is nothing to run, so the button stays disabled.
    run_button_->setEnabled(card_combo_->count() > 0);
    if (card_combo_->count() == 0) say(QStringLiteral("The library found no card."));
}

// The selectors start at what the card is configured with.
void ScopeWindow::read_card_ranges() {
    // No card is selected, so there is no number to read ranges from.
    if (card_combo_->currentIndex() < 0) return;
    const dq76180b::Card card(card_combo_->currentData().toUInt());
    for (int channel = 0; channel < kCardChannels; ++channel) {
        unsigned code = 0;
        // A failed read comes back as a value, so one channel's failure does not keep the others
        // from being read.
        const auto failure = dq76180b::attempt([&] { code = card.ad_range(channel); });
        QComboBox *range = range_combo_[static_cast<size_t>(channel)];
        // Three outcomes: a code in the list selects its entry, a failed read is reported, and a
        // code read but not in the list leaves the selector as it was.
        if (!failure && range->findData(code) >= 0)
            range->setCurrentIndex(range->findData(code));
        else if (failure)
            say(QStringLiteral("Cannot read the range of ch%1: %2").arg(channel).arg(result_text(failure->result())));
    }
}

unsigned char ScopeWindow::chosen_range(int channel) const {
    return static_cast<unsigned char>(range_combo_[static_cast<size_t>(channel)]->currentData().toInt());
}

// Ranges are filled for every channel, checked or not, while channels lists only the checked ones
// in ascending order. With ch0 and ch5 checked, channels is {0, 5}; that order becomes the column
// order of the buffer, the traces and a recording.
AcquisitionSettings ScopeWindow::chosen_settings() const {
    AcquisitionSettings settings;
    settings.card = static_cast<unsigned char>(card_combo_->currentData().toInt());
    for (int channel = 0; channel < kCardChannels; ++channel) {
        settings.ranges[static_cast<size_t>(channel)] = chosen_range(channel);
        if (channel_table_->item(channel, 0)->checkState() == Qt::Checked) settings.channels.push_back(channel);
    }
    // Index 0 is single conversions, marked by its own constant; otherwise the mode field's value
    // counts, 0 included.
    settings.mode = method_combo_->currentIndex() == 0 ? kSingleConversions : mode_spin_->value();
    settings.rate = rate_combo_->currentData().toDouble();
    return settings;
}

// Enough rows for the time window and one second more, so that the latest
// window is always whole.
size_t ScopeWindow::buffer_rows() const {
    // While a run goes on, its own settings give the rate; before one, the selector does.
    const double rate = acquisition_.running() ? acquisition_.settings().rate : rate_combo_->currentData().toDouble();
    // A 10 s window at 100 rows/s gives (10 + 1) x 100 + 1 = 1101 rows.
    return static_cast<size_t>(std::ceil((window_combo_->currentData().toInt() + 1) * rate)) + 1;
}

// Sets the controls from two states: `running` as passed, and whether a recording is open, asked
// for here. So it has to be called again after a recorder is opened or closed, even if the run
// itself goes on.
void ScopeWindow::lock_for_acquisition(bool running) {
    card_combo_->setEnabled(!running);
    method_combo_->setEnabled(!running);
    mode_spin_->setEnabled(!running && method_combo_->currentIndex() == 1);
    rate_combo_->setEnabled(!running);
    calibrated_check_->setEnabled(!running);
    for (int channel = 0; channel < kCardChannels; ++channel) {
        QTableWidgetItem *item = channel_table_->item(channel, 0);
        // Without the checkable flag the marks still show but cannot change, as the columns of
        // buffer and traces were fixed when the run started.
        item->setFlags(running ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // A recording's header names the ranges: they stay while it runs.
        range_combo_[static_cast<size_t>(channel)]->setEnabled(!recording());
    }
    pause_button_->setEnabled(running);
    record_button_->setEnabled(running);
    run_button_->setText(running ? QStringLiteral("Stop") : QStringLiteral("Run"));
}

// Starts or stops a run when the Run button changes state. A stop ends the recording first, while
// the acquisition still runs, and then the acquisition and the redraws.
void ScopeWindow::run_toggled(bool on) {
    if (!on) {
        stop_recording();
        acquisition_.stop();
        redraw_timer_.stop();
        // Unchecking runs pause_toggled, which clears paused_. Without that, the refresh below
        // would draw nothing and the chart would miss the rows taken during the pause.
        pause_button_->setChecked(false);
        refresh();
        // stop_recording has already set the controls, but for an acquisition that was still
        // running; this call releases them.
        lock_for_acquisition(false);
        say(QStringLiteral("Stopped."));
        return;
    }
    AcquisitionSettings settings = chosen_settings();
    // Loaded before the start because the settings carry a pointer to the table, which
    // calibration_ owns. The next load comes only with the next run, so the pointer holds for the
    // whole of this one. A card without a base address passes 0.
    calibration_.load(settings.card, dq76180b::Card(settings.card).base_address().value_or(0),
                      calibrated_check_->isChecked());
    settings.calibration = calibration_.table();
    QString error;
    if (!acquisition_.start(settings, &error)) {
        say(error);
        // The click has already checked the button. Unchecking it with signals on would run the
        // stop branch and replace the error with "Stopped.".
        const QSignalBlocker quiet(run_button_);
        run_button_->setChecked(false);
        return;
    }
    // One name per acquired channel, in the order of settings.channels, so that trace column n and
    // buffer column n are the same channel.
    std::vector<QString> names;
    for (int channel : settings.channels) names.push_back(trace_label(channel, settings.ranges[static_cast<size_t>(channel)]));
    chart_.set_traces(settings.channels, names);
    // Sized after the start, so buffer_rows uses the rate of the run that has just begun.
    buffer_.reset(static_cast<int>(settings.channels.size()), buffer_rows());
    // Empty until take_row sets it from the first row of the new run; until then draw_chart draws
    // nothing.
    origin_.reset();
    failed_rows_ = 0;
    // Drops the old cells as well as the rows. show_statistics colours a trace name only when it
    // creates the cell, so kept cells would show the previous run's colours.
    stats_table_->setRowCount(0);
    redraw_timer_.start(kRedrawMs);
    lock_for_acquisition(true);
    show_calibration();
    // Joined to the start message, because a second say would replace the first.
    const QString due = calibration_.due_warning(settings.channels, settings.ranges);
    say((settings.mode == kSingleConversions
             ? QStringLiteral("Acquiring by single conversions, %1 reads/s.").arg(settings.rate)
             : QStringLiteral("Acquiring by continuous sampling in mode %1, %2 reads/s.").arg(settings.mode).arg(settings.rate)) +
        (due.isEmpty() ? QString() : QStringLiteral(" ") + due));
}

// Only drawing stops: take_row does not look at paused_, so the buffer and the recording keep
// filling. Resuming refreshes at once and shows what came in meanwhile.
void ScopeWindow::pause_toggled(bool on) {
    paused_ = on;
    pause_button_->setText(on ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (on)
        say(QStringLiteral("Paused: the chart stands still; acquisition and recording go on."));
    else
        refresh();
}

// Asks for a file when the button is checked and ends the recording when it is unchecked.
void ScopeWindow::record_toggled(bool on) {
    if (!on) {
        stop_recording();
        return;
    }
#ifdef DQ76180B_SCOPE_HDF5
    const QString filters = QStringLiteral("CSV files (*.csv);;HDF5 files (*.h5 *.hdf5)");
#else
    const QString filters = QStringLiteral("CSV files (*.csv)");
#endif
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Record to a file"),
        QStringLiteral("dq76180b-%1.csv").arg(QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss")), filters);
    // On success start_recording has set the button itself. After a cancelled dialog or a failed
    // open it is unchecked here with signals blocked, so this handler is not entered again.
    if (path.isEmpty() || !start_recording(path)) {
        const QSignalBlocker quiet(record_button_);
        record_button_->setChecked(false);
    }
}

// Can be called from the Record button or directly with a path. Returns false, with no recorder
// left open by this call, if no acquisition runs or the file cannot be opened.
bool ScopeWindow::start_recording(const QString &path) {
    if (!acquisition_.running()) return false;
    const AcquisitionSettings &settings = acquisition_.settings();
    RecordingHeader header;
    header.card = settings.card;
    header.mode = settings.mode;
    // Seconds between rows: 100 rows/s gives 0.01.
    header.interval_s = 1.0 / settings.rate;
    header.channels = settings.channels;
    // Parallel to header.channels: entry n is the range of the n-th acquired channel, not of
    // channel n. The dates below are looked up by the same column, so this list has to be complete
    // first.
    for (int channel : settings.channels) header.range_codes.push_back(settings.ranges[static_cast<size_t>(channel)]);
    header.calibration = calibration_.recording_line(settings.channels, settings.ranges);
    for (size_t column = 0; column < settings.channels.size(); ++column)
        header.calibration_dates.push_back(calibration_.entry_date(settings.channels[column], header.range_codes[column]));
    // Without a table the field keeps its initial value.
    if (calibration_.table() != nullptr) header.calibration_table = DQ76180B_cal_path(calibration_.table());
    // The file's name says its format: .h5 or .hdf5 is HDF5, anything else CSV.
#ifdef DQ76180B_SCOPE_HDF5
    const bool hdf5 = path.endsWith(QStringLiteral(".h5"), Qt::CaseInsensitive) ||
                      path.endsWith(QStringLiteral(".hdf5"), Qt::CaseInsensitive);
    if (hdf5)
        recorder_ = std::make_unique<Hdf5Recorder>();
    else
#endif
        recorder_ = std::make_unique<CsvRecorder>();
    QString error;
    if (!recorder_->open(path, header, &error)) {
        // Dropping the recorder keeps recording() false, so take_row writes nothing and the range
        // selectors stay usable.
        recorder_.reset();
        say(error);
        return false;
    }
    {
        // A direct call finds the button unchecked. Checking it with signals on would run
        // record_toggled and open the file dialog.
        const QSignalBlocker quiet(record_button_);
        record_button_->setChecked(true);
    }
    record_button_->setText(QStringLiteral("Stop recording"));
    // The recorder is open now, so this call disables the range selectors.
    lock_for_acquisition(true);
    show_recording();
    say(QStringLiteral("Recording to %1").arg(path));
    return true;
}

// Also after a failed write, which has closed the file already: the
// controls must stop saying that a recording runs.
void ScopeWindow::stop_recording() {
    // False if nothing was recorded or a failed write has closed the file. The block is then
    // skipped, and the write error already in the status bar stays there.
    if (recording()) {
        // Path and row count are copied before the close, for the message that follows it.
        const QString path = recorder_->path();
        const uint64_t rows = recorder_->rows();
        QString error;
        if (recorder_->close(&error))
            say(QStringLiteral("Recorded %1 rows to %2").arg(rows).arg(path));
        else
            say(error);
    }
    // Blocked because unchecking would run record_toggled, which calls this method again.
    const QSignalBlocker quiet(record_button_);
    record_button_->setChecked(false);
    record_button_->setText(QStringLiteral("Record..."));
    recording_label_->clear();
    // With the recording closed, this frees the range selectors, while the other controls stay
    // locked if the acquisition goes on.
    lock_for_acquisition(acquisition_.running());
}

bool ScopeWindow::save_chart(const QString &path) {
    // Takes the chart widget as it looks on screen, at its current size. The format is fixed as
    // PNG whatever the path ends in.
    if (chart_view_->grab().save(path, "PNG")) {
        say(QStringLiteral("Saved the chart as %1").arg(path));
        return true;
    }
    say(QStringLiteral("Cannot save the chart as %1").arg(path));
    return false;
}

// Passes the user's choice to the acquisition, during a run too, and updates the labels only if it
// was accepted.
void ScopeWindow::range_chosen(int channel) {
    const unsigned char code = chosen_range(channel);
    QString error;
    if (!acquisition_.set_range(channel, code, &error)) {
        say(error);
        QComboBox *range = range_combo_[static_cast<size_t>(channel)];
        // Goes back to the range the acquisition still has, so that the selector does not show one
        // that was refused.
        range->setCurrentIndex(range->findData(acquisition_.settings().ranges[static_cast<size_t>(channel)]));
        return;
    }
    // Only acquired channels have a trace; for another channel the loop matches nothing and just
    // the setting changes.
    for (int column = 0; column < chart_.traces(); ++column)
        if (chart_.channel(column) == channel) chart_.rename_trace(column, trace_label(channel, code));
    show_calibration();
}

void ScopeWindow::window_chosen() {
    // Only a running acquisition needs a new capacity now: 30 s at 100 rows/s takes 3101 rows in
    // place of 1101 for 10 s. Between runs the buffer is left alone, and the next start sizes it
    // afresh.
    if (acquisition_.running()) buffer_.set_capacity(buffer_rows());
    refresh();
}

// Each row passes through here: it goes into the buffer for the chart, then to the recorder if one
// is open. The first row's time becomes the origin that draw_chart hands to the chart.
void ScopeWindow::take_row(double time, const QVector<float> &volts) {
    if (!origin_) origin_ = time;
    buffer_.append(time, volts.constData());
    if (!recording()) return;
    QString error;
    if (!recorder_->write_row(time, volts.constData(), &error)) {
        say(error);
        // Only the recording ends; later rows still reach the buffer and the chart.
        stop_recording();
    }
}

void ScopeWindow::row_failed(const QString &reason) {
    // Counts from the start of the run; run_toggled sets it back to 0.
    ++failed_rows_;
    say(QStringLiteral("%1; acquisition goes on (rows lost so far: %2)").arg(reason).arg(failed_rows_));
}

// Figures that change ten times a second cannot be read: the statistics
// follow the chart at a pace the eye can.
void ScopeWindow::redraw() {
    // The counter is raised first, so calls 3, 6, 9 and so on do the full refresh and those
    // between draw only the chart.
    if (++redraws_ % kRedrawsPerStatistics == 0)
        refresh();
    else
        draw_chart();
}

void ScopeWindow::refresh() {
    // The statistics are read from the chart, so there is nothing new to show if it was not drawn.
    // The row count in the status bar therefore also stands still during a pause.
    if (!draw_chart()) return;
    show_statistics();
    show_recording();
}

bool ScopeWindow::draw_chart() {
    // Nothing to draw before the first row, and while paused the old picture has to stay. The
    // return value tells refresh which case it was.
    if (paused_ || !origin_) return false;
    VerticalScale scale;
    scale.autoscale = autoscale_check_->isChecked();
    scale.low = low_spin_->value();
    scale.high = high_spin_->value();
    chart_.draw(buffer_, *origin_, window_combo_->currentData().toInt(), scale);
    // The values under a resting pointer change as new rows are drawn, so the readout is renewed
    // without a mouse move.
    show_cursor();
    return true;
}

void ScopeWindow::show_statistics() {
    // One row per trace; cells that already exist are kept and reused.
    stats_table_->setRowCount(chart_.traces());
    for (int column = 0; column < chart_.traces(); ++column) {
        const TraceStats &stats = chart_.stats(column);
        const int channel = chart_.channel(column);
        const QString texts[5] = {
            QStringLiteral("ch%1").arg(channel),
            trace_label(channel, acquisition_.settings().ranges[static_cast<size_t>(channel)]),
            stats.count ? volts_text(stats.min) : QString(), stats.count ? volts_text(stats.max) : QString(),
            stats.count ? volts_text(stats.mean) + unit_text(calibration_.unit(channel, stats.mean)) : QString()};
        for (int field = 0; field < 5; ++field) {
            QTableWidgetItem *item = stats_table_->item(column, field);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                stats_table_->setItem(column, field, item);
                if (field == 0) item->setForeground(channel_colour(channel));
            }
            // Setting a text makes the table update the cell, so unchanged cells are left alone.
            if (item->text() != texts[field]) item->setText(texts[field]);
        }
    }
}

// Builds a line such as "t = 1.250 s    ch0 2.5000 V" from the pointer's time. Without a pointer
// time the hint returns, and a trace with no value at that time is left out.
void ScopeWindow::show_cursor() {
    const std::optional<double> time = chart_view_->cursor_time();
    if (!time) {
        cursor_label_->setText(QStringLiteral("Point at the chart to read the traces."));
        return;
    }
    QString text = QStringLiteral("t = %1 s").arg(*time, 0, 'f', 3);
    for (int column = 0; column < chart_.traces(); ++column)
        if (const std::optional<double> value = chart_.value_at(column, *time))
            text += QStringLiteral("    ch%1 %2 V").arg(chart_.channel(column)).arg(volts_text(*value)) +
                    unit_text(calibration_.unit(chart_.channel(column), *value));
    cursor_label_->setText(text);
}

void ScopeWindow::show_recording() {
    // Does nothing without a recording; stop_recording clears the label.
    if (recording())
        recording_label_->setText(QStringLiteral("Recording to %1 (%2 rows)").arg(recorder_->path()).arg(recorder_->rows()));
}

// Shown without a time limit, so a message stays until the next one replaces it: of several in a
// row, the last is the one seen.
void ScopeWindow::say(const QString &message) { statusBar()->showMessage(message); }

// Changes only the check box. run_toggled reads it at the start of a run, so a run in progress
// keeps the table it was started with.
void ScopeWindow::set_calibrated(bool on) { calibrated_check_->setChecked(on); }

// A corrected trace says so wherever its range is named.
QString ScopeWindow::trace_label(int channel, unsigned char code) const {
    // A corrected channel in the +-10V range reads as that range's name followed by " cal". The
    // answer depends on channel and range together, so a change of range can add or remove the
    // mark.
    return range_name(code) + (calibration_.applies(channel, code) ? QStringLiteral(" cal") : QString());
}

void ScopeWindow::show_calibration() {
    // Uses the acquisition's settings rather than the selectors, so the text describes the
    // channels of the run and not marks changed since.
    const AcquisitionSettings &settings = acquisition_.settings();
    calibration_label_->setText(calibration_.status(settings.channels, settings.ranges));
}

// The recording is closed first, while the acquisition and the controls that stop_recording
// updates still exist. The timer is stopped so that a closed window is no longer redrawn.
void ScopeWindow::closeEvent(QCloseEvent *event) {
    stop_recording();
    acquisition_.stop();
    redraw_timer_.stop();
    event->accept();
}

}  // namespace scope
