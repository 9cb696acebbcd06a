/*
 * Pairs each setting in the table with the dialog's widget of the same name, fills the widgets
 * from the session's device values, and on close writes them back as the session's applied values.
 * Confirm copies the controls into the applied values. Cancel, Escape, the close control, a
 * non-spontaneous hide and destruction while visible instead copy the device values. Every path
 * ends in HandBack, which clears the running flag on each call but emits HandedBack at most once.
 * A checkbox click re-runs ApplyDependency for each box whose enabled_by names that checkbox's
 * option.
 */
#include "ui/device_setting_view_controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "firmware/firmware_update.h"
#include "settings/device_settings.h"
#include "ui/setting_controls.h"
#include "ui_device_setting_view_controller.h"
#include "workflow/workflow.h"

namespace tornelvox {

const QColor DeviceSettingViewController::kEnabledLabel = QColor(Qt::black);
const QColor DeviceSettingViewController::kDisabledLabel = QColor(Qt::lightGray);

namespace {

// A box's label is named after the box: "tx" and the name without its "cb" or "cbx" prefix
// (cbEchoDepth has txEchoDepth, cbxMICVol has txMICVol).
QString LabelNameFor(const QString &box_name) {
    // Any name that does not start with "cbx" loses its first two characters, whatever they are.
    const int prefix = box_name.startsWith(QLatin1String("cbx")) ? 3 : 2;
    return QStringLiteral("tx") + box_name.mid(prefix);
}

// Cancel, and any close other than Confirm: every applied value becomes its device value, in
// the dialog's cancel order.
void CopyDeviceToAppliedInCancelOrder(SettingsValues &values) {
    for (const SettingDescription *setting : SettingsInCancelOrder()) {
        setting->applied.Set(values, setting->device.Get(values));
    }
}

}  // namespace

DeviceSettingViewController::DeviceSettingViewController(std::shared_ptr<AdapterSession> session,
                                                         QWidget *parent)
    : QDialog(parent),
      session_(std::move(session)),
      ui_(std::make_unique<Ui::DeviceSettingViewController>()) {
    ui_->setupUi(this);

    // A setting with no dialog entry, or whose widget is missing from the form, gets no Control. A
    // level's label may still be null, which ColourLabel allows.
    for (const SettingDescription &setting : AllSettings()) {
        const SettingControl *entry = SettingControlFor(setting.option);
        if (entry == nullptr) continue;
        const QString name = QString::fromLatin1(entry->control);
        Control control;
        control.setting = &setting;
        control.entry = entry;
        if (setting.kind == SettingKind::Flag) {
            control.check = findChild<QCheckBox *>(name);
            if (control.check == nullptr) continue;
        } else {
            control.box = findChild<QComboBox *>(name);
            if (control.box == nullptr) continue;
            control.label = findChild<QLabel *>(LabelNameFor(name));
        }
        controls_.push_back(control);
    }

    connect(ui_->bSetDefault, &QPushButton::clicked, this, &DeviceSettingViewController::pDefault);
    connect(ui_->bOK, &QPushButton::clicked, this, &DeviceSettingViewController::pOK);
    connect(ui_->bCancel, &QPushButton::clicked, this, &DeviceSettingViewController::pCancel);
    connect(ui_->cbDTMFCmd, &QCheckBox::clicked, this, &DeviceSettingViewController::clickDTMFCmd);
    connect(ui_->cbEchoCancel, &QCheckBox::clicked, this, &DeviceSettingViewController::clickAEC);

    // Runs only after controls_ is complete, because it walks that list.
    viewDidLoad();
}

DeviceSettingViewController::~DeviceSettingViewController() {
    // Destroyed while still open (its window went with the main window): the worker must be
    // released all the same.
    if (isVisible()) viewDidDisappear();
}

void DeviceSettingViewController::viewDidLoad() {
    for (const Control &control : controls_) {
        if (control.box == nullptr) continue;
        control.box->clear();
        for (const char *item : control.setting->items)
            control.box->addItem(QString::fromUtf8(item));
    }
    // Every value is shown before any dependency is applied, so ApplyDependency reads each
    // checkbox's final state whatever the table order.
    for (const Control &control : controls_) Show(control, control.setting->device.Get(*session_));
    for (const Control &control : controls_) {
        if (control.entry->enabled_by != 0) ApplyDependency(control);
    }

    // Settings the adapter's firmware lacks are shown off or disabled.
    for (const Control &control : controls_) {
        // The firmware gate comes last, so it disables a box even when its checkbox dependency has
        // just enabled it.
        if (SettingAvailable(*control.setting, session_->CurVerNum)) continue;
        if (control.check != nullptr) {
            control.check->setChecked(false);
            control.check->setEnabled(false);
        } else {
            control.box->setEnabled(false);
            ColourLabel(control.label, false);
        }
    }
}

void DeviceSettingViewController::viewDidAppear() {
    setWindowTitle("Set Tornelvox Parameters");
}

void DeviceSettingViewController::pDefault() {
    for (const Control &control : controls_) Show(control, control.entry->default_value);
    for (const Control &control : controls_) {
        if (control.entry->enabled_by != 0) ApplyDependency(control);
    }
}

void DeviceSettingViewController::pOK() {
    // Values are set in the confirm order, not in controls_ order. A setting without a control
    // keeps whatever applied value it had.
    for (const SettingDescription *setting : SettingsInConfirmOrder()) {
        for (const Control &control : controls_) {
            if (control.setting == setting) setting->applied.Set(*session_, ValueOf(control));
        }
    }
    // Gated before HandBack, so HandedBack never carries values the adapter's firmware cannot
    // take.
    GateAppliedValues(*session_, session_->CurVerNum);
    // HandBack clears bDeviceSettingRunning before accept hides the dialog. The resulting
    // hideEvent then reaches viewDidDisappear, which returns at once and does not overwrite the
    // confirmed values with the device values.
    HandBack();
    accept();
}

void DeviceSettingViewController::viewDidDisappear() {
    // After Confirm or Cancel the flag is already clear, so a later hide or the destructor changes
    // nothing.
    if (!session_->bDeviceSettingRunning.load(std::memory_order_acquire)) return;
    CopyDeviceToAppliedInCancelOrder(*session_);
    HandBack();
}

void DeviceSettingViewController::pCancel() {
    CopyDeviceToAppliedInCancelOrder(*session_);
    HandBack();
    // Calls the base class's reject, because this class's reject would call pCancel again.
    QDialog::reject();
}

void DeviceSettingViewController::reject() {
    pCancel();
}

void DeviceSettingViewController::HandBack() {
    ClearDeviceSettingRunning(*session_);
    // The flag is cleared on every call, but the signal is emitted only on the first, so the
    // window writes the settings once.
    if (handed_back_) return;
    handed_back_ = true;
    emit HandedBack();
}

void DeviceSettingViewController::clickDTMFCmd() {
    ApplyDependentsOf(ui_->cbDTMFCmd);
}

void DeviceSettingViewController::clickAEC() {
    ApplyDependentsOf(ui_->cbEchoCancel);
}

void DeviceSettingViewController::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    viewDidAppear();
}

void DeviceSettingViewController::hideEvent(QHideEvent *event) {
    QDialog::hideEvent(event);
    // A hide the window system makes on its own (minimising) does not close the dialog.
    if (!event->spontaneous()) viewDidDisappear();
}

const DeviceSettingViewController::Control *DeviceSettingViewController::ControlFor(
    const QWidget *widget) const {
    for (const Control &control : controls_) {
        // Linear search matching either the checkbox or the box pointer; nullptr when the widget
        // belongs to no control.
        if (control.check == widget || control.box == widget) return &control;
    }
    return nullptr;
}

const DeviceSettingViewController::Control *DeviceSettingViewController::ControlFor(
    std::uint8_t option) const {
    for (const Control &control : controls_) {
        // The first control whose setting has this option, or nullptr.
        if (control.setting->option == option) return &control;
    }
    return nullptr;
}

void DeviceSettingViewController::ApplyDependentsOf(const QCheckBox *check) {
    const Control *clicked = ControlFor(check);
    if (clicked == nullptr) return;
    for (const Control &control : controls_) {
        // Clicking cbEchoCancel, for example, re-applies every control whose entry's enabled_by
        // equals Echo Cancel's option.
        if (control.entry->enabled_by == clicked->setting->option) ApplyDependency(control);
    }
}

int DeviceSettingViewController::ValueOf(const Control &control) const {
    if (control.check != nullptr) return control.check->isChecked() ? 1 : 0;
    // A level's value is the box's index, so the order of the setting's items is its value
    // encoding.
    return control.box->currentIndex();
}

void DeviceSettingViewController::Show(const Control &control, int value) {
    if (control.check != nullptr)
        control.check->setChecked(value != 0);
    else
        control.box->setCurrentIndex(value);
}

void DeviceSettingViewController::ApplyDependency(const Control &dependent) {
    const Control *checkbox = ControlFor(dependent.entry->enabled_by);
    // An enabled_by that names no control, or a control that is not a checkbox, leaves the
    // dependent box as it is.
    if (checkbox == nullptr || checkbox->check == nullptr) return;
    const bool enabled = checkbox->check->isChecked();
    dependent.box->setEnabled(enabled);
    ColourLabel(dependent.label, enabled);
}

void DeviceSettingViewController::ColourLabel(QLabel *label, bool enabled) {
    if (label == nullptr) return;
    QPalette palette = label->palette();
    // Changes only WindowText on a copy of the label's palette, so its other roles keep their
    // colours.
    palette.setColor(QPalette::WindowText, enabled ? kEnabledLabel : kDisabledLabel);
    label->setPalette(palette);
}

}  // namespace tornelvox
