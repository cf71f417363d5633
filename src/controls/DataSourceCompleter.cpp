#include "DataSourceCompleter.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>

#include "odbc/driver/OdbcDataSources.h"

DataSourceCompleter::DataSourceCompleter(QLineEdit* edit)
    : QCompleter(edit), edit_(edit), sources_(new QStandardItemModel(this))
{
    setModel(sources_);
    setCompletionRole(kNameRole);
    // The driver manager finds data sources whatever the case of their names.
    setCaseSensitivity(Qt::CaseInsensitive);
    setCompletionMode(QCompleter::PopupCompletion);
    edit->setCompleter(this);
    // Down and Alt+Down reach the edit while the list is closed.
    edit->installEventFilter(this);
}

void DataSourceCompleter::Reload()
{
    const QList<OdbcDataSource> list = OdbcDataSources::List();
    sources_->clear();
    for (const OdbcDataSource& source : list) {
        auto* item = new QStandardItem(QStringLiteral("%1  (%2)").arg(source.Name, source.Driver));
        item->setData(source.Name, kNameRole);
        item->setEditable(false);
        sources_->appendRow(item);
    }
    // The list may be wider than the edit: names and drivers are shown whole.
    QAbstractItemView* view = popup();
    view->setMinimumWidth(view->sizeHintForColumn(0) + 2 * view->frameWidth()
                          + view->verticalScrollBar()->sizeHint().width());
}

bool DataSourceCompleter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QCompleter::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (watched == edit_) {
        if (key->key() == Qt::Key_Down
            && (modifiers == Qt::NoModifier || modifiers == Qt::AltModifier)
            && !popup()->isVisible() && sources_->rowCount() > 0) {
            setCompletionPrefix(QString());
            complete();
            return true;
        }
        return QCompleter::eventFilter(watched, event);
    }
    if (watched != popup() || !popup()->isVisible())
        return QCompleter::eventFilter(watched, event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && !popup()->currentIndex().isValid()) {
        // The list would swallow Enter; with no entry picked it confirms the dialog as always.
        popup()->hide();
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                       ushort(key->count()));
        QCoreApplication::sendEvent(edit_, &copy);
        return true;
    }
    return QCompleter::eventFilter(watched, event);
}
