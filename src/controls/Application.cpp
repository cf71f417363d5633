/*
 * Turns exceptions that leave event handlers into a message box, and supplies the forms' font and
 * the program's title. Events pass through notify, which hands an exception to
 * HandleCurrentException; that rethrows it to learn its type and passes it to ShowException. The
 * text shown comes from ReportText, which prefers the innermost nested cause.
 */
#include "Application.h"

#include "ControlsMessages.h"
#include "ErrorBox.h"
#include "odbc/login/LoginError.h"
#include "odbc/login/LoginVerdict.h"

#include <QFileInfo>
#include <QWidget>

namespace {
const QString kFormFontFamily = QStringLiteral("ＭＳ Ｐゴシック");
}  // namespace

// QApplication keeps the reference to argc, so argc and argv must outlive this object.
TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // Without a substitution fontconfig falls back to a Latin font and Japanese shows as boxes.
    QFont::insertSubstitutions(kFormFontFamily,
                               {QStringLiteral("IPAPGothic"), QStringLiteral("IPAexGothic"),
                                QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP"),
                                QStringLiteral("VL PGothic"), QStringLiteral("TakaoPGothic")});
}

QFont TApplication::FormFont()
{
    QFont font(kFormFontFamily);
    // Pixels, not points, so the size doesn't follow the screen's DPI.
    font.setPixelSize(12);
    return font;
}

TApplication* Application()
{
    // Null before the application exists, or when it is of another class.
    return qobject_cast<TApplication*>(QCoreApplication::instance());
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // Qt's event loop isn't made for exceptions to pass through, so they end here and the event
    // counts as not handled.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleCurrentException();
        return false;
    }
}

QString TApplication::TitleFromFileName(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    // Cut at the first dot: "MY.APP.EXE" becomes "My".
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString TApplication::Title() const
{
    return TitleFromFileName(applicationFilePath());
}

QString TApplication::MessageOf(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

namespace {

// The message of the innermost error under `error` that has one, or empty.
QString InnermostMessage(const std::exception& error)
{
    QString inner;
    // The nested_ptr test matters: rethrow_nested calls std::terminate when no exception is held.
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
        nested && nested->nested_ptr()) {
        try {
            nested->rethrow_nested();
        } catch (const std::exception& cause) {
            inner = InnermostMessage(cause);
        } catch (...) {
        }
    }
    // A cause without text, or not a std::exception, leaves `inner` empty, and the next error
    // outward speaks instead.
    return inner.isEmpty() ? TApplication::MessageOf(error) : inner;
}

}  // namespace

QString TApplication::ReportText(const std::exception& error)
{
    const QString text = WithFullStop(InnermostMessage(error));
    // A failed login says, below the driver's words, where it failed.
    if (const auto* login = dynamic_cast<const ELoginError*>(&error))
        return text + QStringLiteral("\n\n") + LoginVerdict::Text(login->Facts());
    return text;
}

QString TApplication::WithFullStop(const QString& text)
{
    // Goes by character code: "Failed" gets a full stop, while "Failed!" and "Failed." stay, as
    // '!' (33) and '.' (46) are not above 46.
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + QLatin1Char('.');
    return text;
}

void TApplication::ShowException(const std::exception& error)
{
    // A widget still holding the mouse would take the clicks meant for the box.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    ErrorBox box(Title(), ReportText(error), activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void TApplication::HandleCurrentException()
{
    try {
        // Works only inside a catch block; with no exception being handled, a bare throw ends the
        // program.
        throw;
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowException(std::runtime_error(ControlsMessages::UnknownError().toStdString()));
    }
}
