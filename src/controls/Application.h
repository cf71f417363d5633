#pragma once

#include <QApplication>
#include <QFont>
#include <QString>
#include <exception>

// The application object: runs the message loop and shows every error that escapes an event
// handler or slot in the standard error report, after which the program goes on.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The font of both windows: "ＭＳ Ｐゴシック", 12 pixels high, drawn with a metric-compatible
    // Japanese font.
    static QFont FormFont();

    // The title the error report carries: the executable's file name without its folder, cut at
    // its first full stop, a capital first and every later character in lower case ("TOOL.EXE"
    // -> "Tool", "conntest" -> "Conntest").
    QString Title() const;
    static QString TitleFromFileName(const QString& executablePath);

    // The text the report shows for an error: the innermost nested error with a non-empty message
    // (or the error's own), with a full stop appended when its last character comes after "."
    // in code order.
    static QString ReportText(const std::exception& error);
    static QString WithFullStop(const QString& text);
    // The message of one error without looking inside (UTF-8 of what()).
    static QString MessageOf(const std::exception& error);

    // The standard error report: cancels a mouse grab, then a modal stop box with one OK button,
    // owned by the active window, captioned with Title().
    void ShowException(const std::exception& error);
    // Reports whatever the current exception is; for use inside a catch block.
    void HandleCurrentException();
};

// The running application object (null before it is created).
TApplication* Application();

// Runs an event handler of ours and sends an error escaping it to the standard error report,
// so that no error unwinds through the toolkit's own frames. Returns whether it ran without one.
template <typename Handler>
bool RunHandler(Handler&& handler) noexcept
{
    try {
        handler();
        return true;
    } catch (...) {
        if (TApplication* application = Application())
            application->HandleCurrentException();
        return false;
    }
}
