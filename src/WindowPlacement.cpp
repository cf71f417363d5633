/*
 * Carries the window's geometry and the grid's column widths to and from one section of the
 * settings file. Restore takes the stored text as unreliable: NumberOf and WidthsOf drop what
 * doesn't parse, and size and place are checked against the present screens before they are used.
 * Save goes the other way, through TextOf for the columns and Keep for each key.
 */
#include "WindowPlacement.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <optional>
#include <stdexcept>

#include "controls/grid/DBGrid.h"
#include "settings/IniFile.h"

namespace WindowPlacement {

const QString kSection = QStringLiteral("Window");

namespace {

constexpr int kMinWidth = 120;
constexpr int kMinHeight = 80;
// A stored column width outside this range is dropped, not clamped, so that column gets no stored
// width.
constexpr int kMinColumnWidth = 8;
constexpr int kMaxColumnWidth = 4000;
// A part of the title bar this large stays on a screen, so that the window can be taken and
// moved.
constexpr int kGripWidth = 60;
constexpr int kGripHeight = 20;

// A whole number written plainly, nothing else.
std::optional<int> NumberOf(const QString& text)
{
    // At most six digits, so toInt can't overflow; "+5", "1.5" and the empty text of a missing key
    // give no value.
    static const QRegularExpression plain(QStringLiteral("^-?[0-9]{1,6}$"));
    if (!plain.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

std::optional<int> Read(const TIniFile& ini, const QString& key)
{
    return NumberOf(ini.ReadString(kSection, key, QString()).trimmed());
}

bool Grippable(const QRect& frame)
{
    // The strip is centred on the frame's top edge: a frame 800 wide at left 100 gives 100 + (800
    // - 60) / 2 = 470 to test, 60 wide and 20 high.
    const QRect grip(frame.left() + std::max(0, (frame.width() - kGripWidth) / 2), frame.top(),
                     std::min(kGripWidth, frame.width()), kGripHeight);
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shown = screen->availableGeometry().intersected(grip);
        // One screen must show the whole strip; halves on two neighbouring screens don't count.
        if (shown.width() >= grip.width() && shown.height() >= grip.height())
            return true;
    }
    return false;
}

QMap<QString, int> WidthsOf(const QString& text)
{
    QMap<QString, int> widths;
    for (const QString& item : text.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype colon = item.lastIndexOf(u':');
        // Skips an item without a colon (-1) or with an empty title (0).
        if (colon <= 0)
            continue;
        const std::optional<int> width = NumberOf(item.mid(colon + 1));
        if (!width || *width < kMinColumnWidth || *width > kMaxColumnWidth)
            continue;
        // Where a title occurs twice, the later width wins.
        widths.insert(QUrl::fromPercentEncoding(item.left(colon).toUtf8()), *width);
    }
    return widths;
}

QString TextOf(const QMap<QString, int>& widths)
{
    QStringList items;
    // Counts each item with its comma, so "EMPNO:80" adds 9. The first item that doesn't fit ends
    // the list: no pair is cut, but the titles sorted after it are left out too.
    qsizetype length = 0;
    for (auto it = widths.cbegin(); it != widths.cend(); ++it) {
        const QString item = QString::fromLatin1(QUrl::toPercentEncoding(it.key())) + u':'
                             + QString::number(it.value());
        // What the file's reader gives back whole.
        if (length + item.size() + 1 > TIniFile::kMaxValueChars)
            break;
        length += item.size() + 1;
        items << item;
    }
    return items.join(u',');
}

// A write only where the value changes: each one rewrites the whole file.
void Keep(TIniFile& ini, const QString& key, const QString& value)
{
    // A missing key reads as empty, so an empty Columns value adds no key.
    if (ini.ReadString(kSection, key, QString()) != value)
        ini.WriteString(kSection, key, value);
}

}  // namespace

bool Restore(const QString& fileName, QWidget& window, TDBGrid& grid)
{
    const TIniFile ini(fileName);
    // Before the returns below, so that the columns get their widths even when the size is
    // refused.
    grid.SetColumnWidths(WidthsOf(ini.ReadString(kSection, QStringLiteral("Columns"), QString())));
    const std::optional<int> width = Read(ini, QStringLiteral("Width"));
    const std::optional<int> height = Read(ini, QStringLiteral("Height"));
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!width || !height || !screen)
        return false;
    const QRect available = screen->availableGeometry();
    // On a screen smaller than the minimum, the minimum itself still passes.
    const QSize largest = available.size().expandedTo(QSize(kMinWidth, kMinHeight));
    if (*width < kMinWidth || *height < kMinHeight || *width > largest.width()
        || *height > largest.height())
        return false;
    window.resize(*width, *height);
    const std::optional<int> left = Read(ini, QStringLiteral("Left"));
    const std::optional<int> top = Read(ini, QStringLiteral("Top"));
    // Taken after the resize, so that the grip test and the centring use the new size.
    const QSize frame = window.frameGeometry().size();
    if (left && top && Grippable(QRect(QPoint(*left, *top), frame)))
        window.move(*left, *top);
    else
        window.move(available.center() - QRect(QPoint(), frame).center());
    return true;
}

void Save(const QString& fileName, const QWidget& window, const TDBGrid& grid)
{
    if (!QFileInfo(fileName).isFile())
        return;
    TIniFile ini(fileName);
    // The first failed write ends the saving; the keys after it are not tried.
    try {
        Keep(ini, QStringLiteral("Left"), QString::number(window.x()));
        Keep(ini, QStringLiteral("Top"), QString::number(window.y()));
        Keep(ini, QStringLiteral("Width"), QString::number(window.width()));
        Keep(ini, QStringLiteral("Height"), QString::number(window.height()));
        Keep(ini, QStringLiteral("Columns"), TextOf(grid.ColumnWidths()));
    } catch (const std::runtime_error&) {
        // As the dialog's values: a settings file that can't be written keeps the old ones.
    }
}

}  // namespace WindowPlacement
