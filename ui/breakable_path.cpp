/*
 * Makes port paths wrap in labels by putting zero-width spaces after their separators, and strips
 * those spaces again when the text is copied. CopyWithoutBreaks gives the label an ExactCopy
 * filter, parented to the label so it lives as long as the label does, and a menu action that
 * calls the same Copy.
 */
#include "ui/breakable_path.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>

namespace tornelvox {

namespace {

constexpr char16_t kZeroWidthSpace = 0x200B;

class ExactCopy : public QObject {
  public:
    explicit ExactCopy(QLabel *label) : QObject(label), label_(label) {}

    void Copy() const {
        const QString text = label_->hasSelectedText() ? label_->selectedText() : label_->text();
        QGuiApplication::clipboard()->setText(WithoutBreaks(text));
    }

  protected:
    // The label's own Copy would keep the zero-width spaces: the key is taken before it.
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Events other than key events pass through untouched.
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) {
            return QObject::eventFilter(watched, event);
        }
        auto *key = static_cast<QKeyEvent *>(event);
        // Returning false leaves every other key to the label.
        if (!key->matches(QKeySequence::Copy)) return false;
        // ShortcutOverride is accepted as well, so the key press reaches this filter rather than a
        // shortcut, but the copy runs only once, on KeyPress.
        if (event->type() == QEvent::KeyPress) Copy();
        event->accept();
        return true;
    }

  private:
    QLabel *label_;
};

}  // namespace

QString BreakableAtSeparators(const QString &path) {
    QString text;
    for (const QChar c : path) {
        text += c;
        // For example, "a/b" becomes 'a', '/', zero-width space, 'b', so a line can break just
        // after the slash.
        if (c == '/' || c == '-' || c == '_') text += QChar(kZeroWidthSpace);
    }
    return text;
}

QString WithoutBreaks(QString text) {
    return text.remove(QChar(kZeroWidthSpace));
}

void CopyWithoutBreaks(QLabel *label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *copier = new ExactCopy(label);
    label->installEventFilter(copier);
    // The label's menu offers only the exact Copy.
    label->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *copy = new QAction(QObject::tr("Copy"), label);
    copy->setObjectName("actCopyExact");
    QObject::connect(copy, &QAction::triggered, copier, [copier] { copier->Copy(); });
    label->addAction(copy);
}

}  // namespace tornelvox
