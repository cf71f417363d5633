#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "Unit1.h"

class DataSourceCompleter;
class LoginFieldsReader;
class QTimer;
struct LoginFields;
class QPushButton;
class TLabeledEdit;

namespace Ui {
class TForm2;
}

// Modal results the Connect command tests.
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

// The connection dialog: data source name, user ID and password, filled from Login.ini when shown
// and saved there when confirmed with OK.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* owner);
    ~TForm2() override;

    TLabeledEdit* LabeledEdit1;
    TLabeledEdit* LabeledEdit2;
    TLabeledEdit* LabeledEdit3;
    QPushButton* Button1;
    QPushButton* Button2;

    // Shows the dialog modally and returns its modal result, mrOk or mrCancel.
    int ShowModal();
    int ModalResult() const { return modalResult_; }

    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender, TCloseAction& Action);

    // The settings file beside the executable.
    static QString SettingsFilePath();
    // Why the password confirmed last could not be remembered (the key can't be used); empty when
    // it was sealed.
    QString PasswordNotRemembered() const { return passwordNotRemembered_; }
    // What the last save tells once a run, empty when nothing: the password's key kept in the key
    // file for want of a keyring, the file saved as UTF-8 for a value its code page can't hold.
    QString SaveNotice() const { return saveNotice_; }

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Gives the fields nobody has typed into yet what Login.ini holds.
    void FillFields(const LoginFields& fields);
    // A large file's values, once read, or at once (waiting) when `wait`.
    void TakeFields(bool wait);

    std::unique_ptr<Ui::TForm2> ui_;
    QString IniFileName;
    int modalResult_ = mrNone;
    QString passwordNotRemembered_;
    QString saveNotice_;
    DataSourceCompleter* dataSources_;
    std::unique_ptr<LoginFieldsReader> reader_;
    QTimer* readerPoll_;
    bool filling_ = false;
    // The fields changed since the dialog showed, by the user or a caller, in field order.
    bool touched_[3] = {false, false, false};
};

extern TForm2* Form2;
