// How the grid's cells are drawn: as the toolkit's own delegate draws them, from one reading of
// the model per cell.
#include <QAbstractTableModel>
#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QtTest/QTest>

#include "TestMain.h"
#include "controls/grid/DataSource.h"
#include "controls/grid/GridDelegate.h"

// Paints and measures the same cells with GridDelegate and with QStyledItemDelegate, compares the
// results pixel for pixel, and counts how the model is asked. The toolkit's delegate goes first
// and gives the expected image and size. The counters in Cells are then set back to zero, so that
// they hold GridDelegate's calls alone. A paint, and likewise a size hint, may cost one multiData
// call and no data call. For the text holding a NUL the comparison is turned round: there the two
// images must differ.
class TestGridDelegate : public QObject {
    Q_OBJECT
private slots:
    void drawsAsTheToolkitFromOneReading_data();
    void drawsAsTheToolkitFromOneReading();
    void nulMarkComesWithTheSameReading();
};

namespace {

// One column of cells: a plain text; a grey italic right-aligned one; a text holding a NUL.
// Counts how it is asked.
class Cells : public QAbstractTableModel {
public:
    // Mutable because data and multiData are const and still have to count.
    mutable int dataCalls = 0;
    mutable int multiDataCalls = 0;

    int rowCount(const QModelIndex& = {}) const override { return 3; }
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        ++dataCalls;
        return Role(index.row(), role);
    }
    void multiData(const QModelIndex& index, QModelRoleDataSpan span) const override
    {
        ++multiDataCalls;
        // Fills the span from Role and not through data, so that dataCalls stays at 0 here. The
        // multiData inherited from QAbstractItemModel would call data once for each role.
        for (QModelRoleData& roleData : span)
            roleData.setData(Role(index.row(), roleData.role()));
    }

private:
    static QVariant Role(int row, int role)
    {
        // Row 1 gives a null string; row 2 gives three characters: A, NUL and B.
        const QString edit = row == 0   ? QStringLiteral("plain text")
                             : row == 1 ? QString()
                                        : QStringLiteral("A") + QChar(u'\0') + QStringLiteral("B");
        switch (role) {
        case Qt::DisplayRole:
            return row == 1 ? TDataSource::NullText()
                            : QString(edit).replace(QChar(u'\0'), TDataSource::kNulMark);
        case Qt::EditRole:
            return edit;
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignVCenter
                                       | (row == 1 ? Qt::AlignRight : Qt::AlignLeft));
        case Qt::ForegroundRole:
            return row == 1 ? QVariant(QBrush(QColor(Qt::gray))) : QVariant();
        // An invalid value keeps the font of the option. The font for row 1 sets italics alone, so
        // QStyledItemDelegate takes family and size from the option's font.
        case Qt::FontRole: {
            if (row != 1)
                return {};
            QFont font;
            font.setItalic(true);
            return font;
        }
        default:
            return {};
        }
    }
};

QStyleOptionViewItem Option(bool selected)
{
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 160, 22);
    option.font = TApplication::FormFont();
    // The metrics don't follow the font by themselves; left alone they would still be those of the
    // default font, and sizes would be worked out from them.
    option.fontMetrics = QFontMetrics(option.font);
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected)
        option.state |= QStyle::State_Selected;
    option.showDecorationSelected = true;
    return option;
}

QImage Painted(const QAbstractItemDelegate& delegate, const QStyleOptionViewItem& option,
               const QModelIndex& index)
{
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels. Without the fill, places a delegate leaves
    // unpainted could differ between two equal drawings.
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    return image;
}

}  // namespace

void TestGridDelegate::drawsAsTheToolkitFromOneReading_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("selected");
    QTest::newRow("plain") << 0 << false;
    QTest::newRow("plain, selected") << 0 << true;
    QTest::newRow("grey italics on the right") << 1 << false;
    QTest::newRow("grey italics, selected") << 1 << true;
}

void TestGridDelegate::drawsAsTheToolkitFromOneReading()
{
    QFETCH(int, row);
    QFETCH(bool, selected);
    Cells cells;
    const QModelIndex index = cells.index(row, 0);
    const QStyleOptionViewItem option = Option(selected);
    QStyledItemDelegate toolkit;
    GridDelegate grid;
    const QImage expected = Painted(toolkit, option, index);
    const QSize expectedSize = toolkit.sizeHint(option, index);

    cells.dataCalls = cells.multiDataCalls = 0;
    const QImage painted = Painted(grid, option, index);
    QCOMPARE(cells.multiDataCalls, 1);
    QCOMPARE(cells.dataCalls, 0);
    QVERIFY(painted == expected);

    // Only this counter needs setting back: the check above has just found dataCalls at 0.
    cells.multiDataCalls = 0;
    QCOMPARE(grid.sizeHint(option, index), expectedSize);
    QCOMPARE(cells.multiDataCalls, 1);
    QCOMPARE(cells.dataCalls, 0);
}

void TestGridDelegate::nulMarkComesWithTheSameReading()
{
    Cells cells;
    // Row 2 is left out of the table of the previous test, since that one demands equal images.
    const QModelIndex index = cells.index(2, 0);
    const QStyleOptionViewItem option = Option(false);
    QStyledItemDelegate toolkit;
    GridDelegate grid;
    const QImage asText = Painted(toolkit, option, index);
    cells.dataCalls = cells.multiDataCalls = 0;
    const QImage painted = Painted(grid, option, index);
    QCOMPARE(cells.multiDataCalls, 1);
    QCOMPARE(cells.dataCalls, 0);
    // The mark is drawn apart from the text around it, in italics.
    QVERIFY(painted != asText);
}

CONNTEST_TEST_MAIN(TestGridDelegate)
#include "tst_griddelegate.moc"
