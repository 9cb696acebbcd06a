#include "ui/window_link_impl.h"

#include <future>

#include "ui/view_controller.h"

namespace tornelvox {

void ViewControllerLink::AddMessage(const std::string &text) {
    std::lock_guard lock(mutex_);
    if (window_ != nullptr) window_->AddMessage(text);
}

void ViewControllerLink::PostButtons(ButtonState state) {
    std::lock_guard lock(mutex_);
    if (window_ != nullptr) window_->PostButtons(state);
}

void ViewControllerLink::UpdateStarted() {
    PostButtons(ButtonState::LockedForUpdate);
}

void ViewControllerLink::UpdateEnded(UpdateEnd end) {
    (void)end;  // the window reads how it ended from the session once the buttons are back
    PostButtons(ButtonState::Restored);
}

void ViewControllerLink::SettingsReading() {
    PostButtons(ButtonState::LockedForSettings);
}

void ViewControllerLink::SettingsApplied(const SettingsWritten &written) {
    (void)written;  // the log says what was written
    PostButtons(ButtonState::Restored);
}

void ViewControllerLink::ReportProgress(const UpdateProgress &progress) {
    std::lock_guard lock(mutex_);
    if (window_ != nullptr) window_->ShowProgress(progress);
}

void ViewControllerLink::PostToWindow(std::function<void(ViewController &)> act) {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    ViewController *window = window_;
    // Qt drops the call if the window is destroyed before it runs.
    QMetaObject::invokeMethod(
        window, [window, act = std::move(act)] { act(*window); }, Qt::QueuedConnection);
}

AddressAnswer ViewControllerLink::AskForAddress(const AddressQuestion &question) {
    auto answer = std::make_shared<std::promise<AddressAnswer>>();
    std::future<AddressAnswer> answered = answer->get_future();
    {
        std::lock_guard lock(mutex_);
        if (window_ == nullptr) return {};
        window_->AskForAddress(question, answer);
    }
    answer.reset();  // only the queued question holds it now: a dropped question breaks it
    if (answered.wait_for(kAddressQuestionLimit) != std::future_status::ready) return {};
    try {
        return answered.get();
    } catch (const std::future_error &) {
        return {};  // the window went before the question was shown
    }
}

bool ViewControllerLink::EraseWithoutBackup(const UnsavedAddressQuestion &question) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    {
        std::lock_guard lock(mutex_);
        if (window_ == nullptr) return false;
        window_->AskEraseWithoutBackup(question, answer);
    }
    answer.reset();  // only the queued question holds it now: a dropped question breaks it
    if (answered.wait_for(kAddressQuestionLimit) != std::future_status::ready) return false;
    try {
        return answered.get();
    } catch (const std::future_error &) {
        return false;  // the window went before the question was shown
    }
}

void ViewControllerLink::Detach() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
}

}  // namespace tornelvox
