#include "DBGrid.h"

#include <QHeaderView>
#include <QScrollBar>
#include <algorithm>

#include "DataSource.h"
#include "data/DataSet.h"

namespace {
// Columns are sized from their title and the first records only, so that opening a large
// result costs the same as opening a small one.
constexpr int SampledRecords = 200;
constexpr int MaxColumnWidth = 320;
constexpr int MinColumnWidth = 24;
constexpr int CellPadding = 12;
}  // namespace

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setMinimumWidth(14);
    setShowGrid(true);
}

TDBGrid::~TDBGrid() = default;

TDataSet* TDBGrid::DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

void TDBGrid::SetDataSource(TDataSource* dataSource) {
    if (dataSource == dataSource_)
        return;
    if (dataSource_)
        disconnect(dataSource_, nullptr, this, nullptr);
    dataSource_ = dataSource;
    setModel(dataSource);
    if (dataSource)
        connect(dataSource, &QAbstractItemModel::modelReset, this, &TDBGrid::OnModelReset);
    OnModelReset();
}

void TDBGrid::OnModelReset() {
    disconnect(recordConnection_);
    if (TDataSet* dataSet = DataSet())
        recordConnection_ =
            connect(dataSet, &TDataSet::RecordChanged, this, &TDBGrid::OnRecordChanged);
    SizeColumns();
    OnRecordChanged();
}

void TDBGrid::OnRecordChanged() {
    if (!dataSource_ || !dataSource_->HasRecords())
        return;
    const int row = DataSet()->RecNo();
    if (row < 0)
        return;
    const int column = std::max(currentIndex().column(), 0);
    if (currentIndex().row() != row)
        setCurrentIndex(model()->index(row, column));
}

void TDBGrid::SizeColumns() {
    if (!model())
        return;
    const QFontMetrics titles = horizontalHeader()->fontMetrics();
    const QFontMetrics cells = fontMetrics();
    const int rows = std::min(model()->rowCount(), SampledRecords);
    for (int column = 0; column < model()->columnCount(); ++column) {
        int width = titles.horizontalAdvance(
                        model()->headerData(column, Qt::Horizontal).toString()) + CellPadding;
        if (dataSource_ && dataSource_->HasRecords())
            for (int row = 0; row < rows; ++row)
                width = std::max(width, cells.horizontalAdvance(dataSource_->DisplayText(row, column)) +
                                            CellPadding);
        else
            width = horizontalHeader()->defaultSectionSize();
        setColumnWidth(column, std::clamp(width, MinColumnWidth, MaxColumnWidth));
    }
}
