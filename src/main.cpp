#include "Unit1.h"
#include "controls/Application.h"

int main(int argc, char** argv)
{
    // The program takes no command line; only the executable's own name is passed on.
    int argumentCount = argc > 0 ? 1 : 0;
    TApplication application(argumentCount, argv);
    application.setApplicationName(QStringLiteral("conntest"));
    TForm1 form;
    form.show();
    return application.exec();
}
