// A long port path such as /dev/serial/by-id/usb-Maker_Adapter_A1B2-if00-port0 is one word to a
// text layout: shown with zero-width spaces after its separators it wraps there, rather than
// making its label as wide as the path or breaking inside a name; copied, it is the path again.
#pragma once

#include <QString>

class QLabel;

namespace tornelvox {

// path with a zero-width space after each '/', '-' and '_'.
QString BreakableAtSeparators(const QString &path);

// text without the zero-width spaces BreakableAtSeparators puts in.
QString WithoutBreaks(QString text);

// Makes label's text selectable with the mouse; Copy (the key and the label's menu) puts the
// selection, or else the whole text, on the clipboard without the zero-width spaces.
void CopyWithoutBreaks(QLabel *label);

}  // namespace tornelvox
